/*
 * Exercises the settings layer from text to typed values: parseConfigText turns ini-style text
 * into ordered key/value pairs, LoadConfig reads a file through the same rules after decoding it
 * from code page 936, Settings::MergeSettings folds keys by case into one ordered store, and the
 * settingTo* helpers turn stored QVariants into optionals that are empty when the conversion is
 * refused. Pair lists are compared as whole strings, so both order and exact spelling count.
 */
#include "base/settings.h"
#include "base/text_codec.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// One parse scenario: a label printed on failure, the raw config text, and the pairs it must
// yield, in order.
struct ParseCase {
    const char* name;
    QString text;
    ConfigPairs expected;
};

// Renders pairs as "[key]=[value] " so a mismatch shows the order, and the brackets expose leading
// or trailing spaces that would otherwise vanish in the failure message.
std::string pairsText(const ConfigPairs& pairs)
{
    std::string out;
    for (const auto& [key, value] : pairs)
        out += "[" + key.toStdString() + "]=[" + value.toString().toStdString() + "] ";
    return out;
}

} // namespace

TEST(SettingsParseConfig, FileLineRules)
{
    const ParseCase cases[] = {
        {"second equals drops the rest", "a=1=2", {{"a", "1"}}},
        {"comment line", "#a=1\r\nb=2", {{"b", "2"}}},
        {"line without equals", "justtext\r\nb=2", {{"b", "2"}}},
        {"spaces are kept", " a = 1 ", {{" a ", " 1 "}}},
        {"first line of a key wins", "a=1\r\na=2", {{"a", "1"}}},
        {"keys compare with case in the file", "a=1\r\nA=2", {{"a", "1"}, {"A", "2"}}},
        {"empty value", "a=", {{"a", ""}}},
        {"empty lines skipped", "\r\na=1\r\n\r\n", {{"a", "1"}}},
        {"hash only at start is a comment", "a=#1", {{"a", "#1"}}},
        {"LF line ends", "#c\na=1\n\nb=2\n", {{"a", "1"}, {"b", "2"}}},
        {"mixed line ends", "a=1\r\nb=2\nc=3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        {"only one CR before LF is a line end", "a=1\r\r\nb=2", {{"a", "1\r"}, {"b", "2"}}},
        {"a lone CR is not a line end", "a=1\rb=2", {{"a", "1\rb"}}},
    };
    // Each case is parsed on its own, and its label is streamed so the failing rule is named.
    for (const ParseCase& c : cases) {
        const ConfigPairs got = parseConfigText(c.text);
        EXPECT_EQ(pairsText(got), pairsText(c.expected)) << c.name;
    }
}

TEST(SettingsParseConfig, LoadConfigOfMissingFileIsEmpty)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A file that does not exist yields no pairs rather than an error.
    EXPECT_TRUE(LoadConfig(dir.filePath("absent.ini")).isEmpty());
}

// config.ini is written in code page 936 by hand-editing tools.
TEST(SettingsParseConfig, LoadConfigDecodesGbkFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    QFile file(dir.filePath("config.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // toGbk turns the Chinese folder name into code-page-936 bytes, so the path only compares
    // equal if LoadConfig decodes them back; the "15=x" line checks that the second equals sign
    // cuts the value when loading from a file too.
    file.write(toGbk(QStringLiteral("recordSavePath=D:\\录音\r\nspeechTimeout=15=x\r\n")));
    file.close();

    const ConfigPairs pairs = LoadConfig(file.fileName());
    ASSERT_EQ(pairs.size(), 2);
    EXPECT_EQ(pairs[0].first, QStringLiteral("recordSavePath"));
    EXPECT_EQ(pairs[0].second.toString(), QStringLiteral("D:\\录音"));
    EXPECT_EQ(pairs[1].second.toString(), QStringLiteral("15"));
}

TEST(SettingsMerge, KeysFoldCaseAndKeepFirstSpelling)
{
    Settings settings;
    // The first merge stores the key as spelled here, with an int value; the second, spelled in
    // capitals, replaces the value with the string "15" but leaves this spelling and the first
    // position in place.
    settings.MergeSettings({{"speechTimeout", 20}});
    settings.MergeSettings({{"SPEECHTIMEOUT", QStringLiteral("15")}, {"busyCount", QStringLiteral("3")}});

    // Case-folded keys count once, so only two entries remain, and lookups under any casing reach
    // them.
    EXPECT_EQ(settings.size(), 2);
    EXPECT_TRUE(settings.contains("SpeechTimeOut"));
    EXPECT_EQ(settings.value("speechtimeout").toString(), QStringLiteral("15"));
    const ConfigPairs pairs = settings.pairs();
    EXPECT_EQ(pairs[0].first, QStringLiteral("speechTimeout"));
    EXPECT_EQ(pairs[1].first, QStringLiteral("busyCount"));
}

TEST(SettingsConversion, IntBoolFloatText)
{
    // Each row pairs an input with the int it must give, or nullopt where the conversion must
    // refuse; text is trimmed before parsing, as the " 7 " row shows.
    const struct {
        QVariant in;
        std::optional<int> out;
    } ints[] = {
        {QStringLiteral("12"), 12},       {QStringLiteral("-1"), -1},    {QStringLiteral(" 7 "), 7},
        {QStringLiteral("abc"), std::nullopt}, {QStringLiteral(""), std::nullopt}, {QVariant(42), 42},
        // Beyond int: refused rather than wrapped or rounded into range.
        {QVariant(static_cast<qulonglong>(18446744073709551615ULL)), std::nullopt},
        {QVariant(static_cast<qlonglong>(4294967296LL)), std::nullopt},
        {QVariant(1e300), std::nullopt},  {QVariant(2147483647.4), 2147483647},
        {QVariant(2147483647.5), std::nullopt}, {QStringLiteral("-2147483648.6"), std::nullopt},
        {QStringLiteral("nan"), std::nullopt},
    };
    // The double rows behave as rounding to nearest before the range check: 2147483647.4 gives
    // INT_MAX, while 2147483647.5 and -2147483648.6 round outside int and are refused, which
    // truncation would not do.
    for (const auto& c : ints)
        EXPECT_EQ(settingToInt(c.in), c.out) << c.in.toString().toStdString();

    // Boolean words compare without case, numeric text is true when non-zero as "2" shows, and any
    // other word is refused.
    const struct {
        QVariant in;
        std::optional<bool> out;
    } bools[] = {
        {QStringLiteral("TRUE"), true},  {QStringLiteral("False"), false}, {QStringLiteral("0"), false},
        {QStringLiteral("2"), true},     {QStringLiteral("yes"), std::nullopt}, {QVariant(true), true},
    };
    for (const auto& c : bools)
        EXPECT_EQ(settingToBool(c.in), c.out) << c.in.toString().toStdString();

    EXPECT_FLOAT_EQ(settingToFloat(QStringLiteral("0.25")).value(), 0.25f);
    EXPECT_FALSE(settingToFloat(QStringLiteral("x")).has_value());
    // A bool QVariant comes out as text with a capital first letter, while text values come back
    // untrimmed.
    EXPECT_EQ(settingToText(QVariant(true)), QStringLiteral("True"));
    EXPECT_EQ(settingToText(QStringLiteral(" a ")), QStringLiteral(" a "));
}
