// What a copied text reads as: the number the menu would offer, or none.
#include "desktop/clip_board.h"

#include <gtest/gtest.h>

#include <optional>

// Surrounding whitespace and dashes are dropped, so "--5--" gives "5". Any other character, such
// as an inner space, a plus sign, a dot, a comma or a letter, gives no number. So does text with
// no digits left, text in non-ASCII digits, or text longer than kMaxCopiedChars; a length of
// exactly kMaxCopiedChars is still accepted.
TEST(ClipBoard, CopiedTextReadsAsANumberOnlyWhenItIsDigits)
{
    struct Case {
        QString copied;
        std::optional<QString> number;
    };
    const Case cases[] = {
        {QStringLiteral("010-87654321"), QStringLiteral("01087654321")},
        {QStringLiteral(" 138-0013-8000\r\n"), QStringLiteral("13800138000")},
        {QStringLiteral("12345"), QStringLiteral("12345")},
        {QStringLiteral("--5--"), QStringLiteral("5")},
        {QStringLiteral("hello"), std::nullopt},
        {QStringLiteral("1e5"), std::nullopt},
        {QStringLiteral("+8613800138000"), std::nullopt},
        {QStringLiteral("12.5"), std::nullopt},
        {QStringLiteral("1,234,567"), std::nullopt},
        {QStringLiteral("138 0013 8000"), std::nullopt},
        {QStringLiteral("---"), std::nullopt},
        {QString(), std::nullopt},
        // Digits of other scripts are not dialled.
        {QStringLiteral("\u0661\u0662\u0663\u0664\u0665\u0666\u0667"), std::nullopt},
        {QString(ClipBoard::kMaxCopiedChars, QLatin1Char('1')), QString(ClipBoard::kMaxCopiedChars, QLatin1Char('1'))},
        {QString(ClipBoard::kMaxCopiedChars + 1, QLatin1Char('1')), std::nullopt},
    };
    for (const Case& c : cases) {
        // Labels any failure with the copied text, since the loop alone would not say which case
        // failed.
        SCOPED_TRACE(c.copied.toStdString());
        EXPECT_EQ(ClipBoard::numberIn(c.copied), c.number);
    }
}
