/*
 * Checks GrammarLookup, which turns a recogniser's key=value result line into a da: dial code, the
 * recognised input itself or nothing. It also checks dialGrammarText, the grammar document whose
 * rows the lookup matches against.
 */
#include "recognition/dial_grammar.h"

#include <gtest/gtest.h>

namespace {

struct LookupCase {
    const char* result;
    const char* expected;
};

TEST(DialGrammar, GrammarResultsMapToDialCodes)
{
    // From these cases: confidence 7 gives empty and 8 passes, and a non-numeric confidence or a
    // missing input also gives empty. Surrounding spaces are ignored, an input matching no row
    // comes back unchanged, and a fragment of the busy row's text still maps to da:busy.
    const LookupCase cases[] = {
        {"confidence=60 grammar=call3 input=您拨打的号码是空号", "da:empty"},
        {"confidence=5 grammar=call3 input=您拨打的号码是空号", ""},
        {"confidence=7 input=正在通话中", ""},
        {"confidence=8 input=正在通话中", "da:busy"},
        // input before a low confidence: the first of the two decides
        {"input=正在通话中 confidence=1", "da:busy"},
        {"confidence=90 input=请直接拨打对方手机号码无需加0", "da:noneedzero"},
        // a variant the grammar itself does not hold, reached only by the matching
        {"confidence=90 input=您拨打的用户已关机", "da:shutdown"},
        {"confidence=90 input=喂您好请问哪位", "喂您好请问哪位"},
        {"grammar=call3", ""},
        {"", ""},
        {"  confidence=60   input=您的电话已停机  ", "da:suspended"},
        {"confidence=abc input=您的电话已欠费请您续交话费", ""},
    };
    for (const LookupCase& c : cases)
        EXPECT_EQ(GrammarLookup(QString::fromUtf8(c.result)).toStdString(), c.expected) << c.result;
}

TEST(DialGrammar, GrammarTextHasOneRulePerRowInTableOrder)
{
    // Rows are joined by CRLF with no trailing separator, so splitting gives exactly these twelve
    // entries, the third an empty line.
    const QStringList lines = dialGrammarText().split(QStringLiteral("\r\n"));
    const QStringList expected{
        QStringLiteral("#BNF+IAT 1.0;"),
        QStringLiteral("!grammar call3;"),
        QString(),
        QStringLiteral("!start <callstart>;"),
        QStringLiteral("<callstart>:<busy>|<empty>|<shutdown>|<needzero>|<noneedzero>|<overdue>|<suspended>;"),
        QStringLiteral("<busy>:您拨打的电话正在通话中;"),
        QStringLiteral("<empty>:您拨打的号码是空号;"),
        QStringLiteral("<shutdown>:您拨打的电话已关机;"),
        QStringLiteral("<needzero>:请在外地手机号码前加0;"),
        QStringLiteral("<noneedzero>:请直接拨打对方手机号码无需加0;"),
        QStringLiteral("<overdue>:您的电话已欠费请您续交话费;"),
        QStringLiteral("<suspended>:您的手机号码已暂停服务;"),
    };
    EXPECT_EQ(lines, expected);
    EXPECT_FALSE(dialGrammarText().endsWith(QStringLiteral("\r\n")));
}

} // namespace
