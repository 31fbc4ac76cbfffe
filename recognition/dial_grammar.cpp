/*
 * Keeps one table of dial-result phrases and uses it two ways: as the source of a BNF grammar that
 * the Xunfei adapter compiles, and as the lookup that turns a grammar result back into "da:" plus
 * a code. Results pass through ParsePlainResult, which keeps only the input of a confident result,
 * and then GrammarLookup. DialGrammar compiles at most once per object.
 * PrepareDialResultRecognition sets the pipeline for grammar recognition before it asks for that
 * build.
 */
#include "recognition/dial_grammar.h"

#include "base/log.h"
#include "recognition/pipeline_parameters.h"
#include "recognition/xunfei_adapter.h"

namespace {

const QString kVariantSeparator = QStringLiteral("|--|");
// Below this the recogniser is guessing.
constexpr int kMinConfidence = 8;
constexpr int kDialEndOfSpeechMs = 200;

} // namespace

// A function-local static, built on the first call and shared by the grammar text and the lookup,
// so both walk the codes in the same order.
const QList<DialPhraseRow>& dialPhraseTable()
{
    static const QList<DialPhraseRow> table{
        {QStringLiteral("busy"), QStringLiteral("您拨打的电话正在通话中|--|您拨打的用户正在通话中|--|正在通话中")},
        {QStringLiteral("empty"), QStringLiteral("您拨打的号码是空号|--|号码是空号")},
        {QStringLiteral("shutdown"), QStringLiteral("您拨打的电话已关机|--|您拨打的用户已关机")},
        {QStringLiteral("needzero"), QStringLiteral("请在外地手机号码前加0|--|手机号码前加0")},
        {QStringLiteral("noneedzero"), QStringLiteral("请直接拨打对方手机号码无需加0|--|无需加0")},
        {QStringLiteral("overdue"), QStringLiteral("您的电话已欠费请您续交话费")},
        {QStringLiteral("suspended"), QStringLiteral("您的手机号码已暂停服务|--|您的电话已停机")},
    };
    return table;
}

// Only the first variant of each row enters the grammar. For example, row "busy" gives the line
// "<busy>:" plus its first phrase and ";". The start rule lists every code as an alternative, in
// table order, and lines are joined by CRLF.
QString dialGrammarText()
{
    QStringList lines{QStringLiteral("#BNF+IAT 1.0;"), QStringLiteral("!grammar call3;"), QString(),
                      QStringLiteral("!start <callstart>;")};
    QStringList codes;
    for (const DialPhraseRow& row : dialPhraseTable())
        codes << QLatin1Char('<') + row.code + QLatin1Char('>');
    lines << QStringLiteral("<callstart>:") + codes.join(QLatin1Char('|')) + QLatin1Char(';');
    for (const DialPhraseRow& row : dialPhraseTable())
        lines << QLatin1Char('<') + row.code + QStringLiteral(">:") + row.variants.section(kVariantSeparator, 0, 0)
                     + QLatin1Char(';');
    return lines.join(QStringLiteral("\r\n"));
}

// Tokens are scanned left to right, and a token without '=' is its own key with an empty value.
// Whichever of confidence or input comes first decides. "confidence=5 input=x" gives empty because
// 5 < 8, but "input=x confidence=5" gives "x". A non-numeric confidence reads as 0 and so fails.
QString ParsePlainResult(const QString& text)
{
    for (const QString& part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        const QString key = part.left(equals);
        const QString value = equals < 0 ? QString() : part.mid(equals + 1);
        if (key == QLatin1String("confidence") && value.toInt() < kMinConfidence)
            return {};
        if (key == QLatin1String("input"))
            return value;
    }
    return {};
}

// Every variant is tried as a substring, not only the grammar's phrase, in table order; the first
// hit wins. What comes back otherwise is the parsed input, not the raw text, so a low-confidence
// result comes back empty.
QString GrammarLookup(const QString& text)
{
    if (text.isEmpty())
        return text;
    const QString input = ParsePlainResult(text);
    for (const DialPhraseRow& row : dialPhraseTable()) {
        for (const QString& variant : row.variants.split(kVariantSeparator)) {
            if (!input.isEmpty() && input.contains(variant))
                return QStringLiteral("da:") + row.code;
        }
    }
    return input;
}

DialGrammar::DialGrammar(XunfeiAdapter& xunfei)
    : mXunfei(xunfei)
{
}

bool DialGrammar::BuildDialGrammar()
{
    // After the first attempt, every later call returns true, whatever that attempt gave.
    if (mBuilt)
        return true;
    mXunfei.ClearEngineLogs();
    mBuilt = true; // never compiled twice, even after a failure
    const bool built = mXunfei.BuildGrammar(dialGrammarText());
    if (built)
        LogMessage(QStringLiteral("讯飞离线语法构建成功！语法ID:") + mXunfei.grammarId());
    else
        LogMessage(QStringLiteral("讯飞离线语法构建失败"));
    return built;
}

bool DialGrammar::PrepareDialResultRecognition(PipelineParameters& p)
{
    // With the system's local recognition the engine becomes none, and nothing else in the
    // parameters is touched.
    p.engineType = p.useSystemLocalASR ? kEngineNone : kEngineXunfeiGrammar;
    if (p.engineType != kEngineXunfeiGrammar)
        return false;
    p.removeNoise = true;
    // For example, record16k false makes overSampleTo16k true.
    p.overSampleTo16k = !p.record16k; // the grammar runs at 16 kHz
    p.asrSilenceSkip = true;
    p.endOfSpeechMs = kDialEndOfSpeechMs;
    const bool ready = BuildDialGrammar();
    // Only ever set here; RecognitionRun clears it again after a run.
    if (ready)
        p.dialGrammarReady = true;
    return ready;
}
