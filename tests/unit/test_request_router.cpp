/*
 * Tests Request, RequestRouter and the reply texts. Messages are JSON with t, r for the route, i
 * for the id, b for the body and an optional m. Request reads body fields by conversion: a bad
 * value gives the fallback and records "Type mismatch", and the request goes on. RequestRouter
 * finds a handler by exact route name and runs it. dispatch answers whether the normal reply
 * should follow. Routes may declare typed fields with defaults, and those fields are checked
 * before the handler runs.
 */
#include "link/request_router.h"

#include "link/link_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

using nlohmann::json;

namespace {

json request(const char* route, json body = json::object())
{
    // Every request built here has id 7. The body is an empty object unless one is given.
    return json{{"t", 4}, {"r", route}, {"i", 7}, {"b", std::move(body)}};
}

// A router over a link that is not listening: replies go nowhere, handlers are observed directly.
class RequestRouterTest : public ::testing::Test {
protected:
    // link is declared before router, so it exists when router is built with it.
    LinkServer link;
    RequestRouter router{link};
};

} // namespace

TEST(RequestReplies, SuccessReplyText)
{
    // The id is placed as written, without quotes, and the spacing must match exactly.
    EXPECT_EQ(RequestRouter::successReply("7").toStdString(),
              R"({"type":4,"id":7, "code":200, "body":{}})");
    EXPECT_EQ(RequestRouter::successReply("123456789").toStdString(),
              R"({"type":4,"id":123456789, "code":200, "body":{}})");
}

TEST(RequestReplies, FailureReplyCarriesErrorAsJsonString)
{
    EXPECT_EQ(RequestRouter::failureReply("7", "Type mismatch").toStdString(),
              R"({"type":4,"id":7, "code":500, "body":{"error":"Type mismatch"}})");

    // Quotes, backslashes, CR LF, non-ASCII text and empty text must all come out as valid JSON
    // that reads back to the same error.
    const QString errors[] = {
        QStringLiteral("bad \"value\""),
        QStringLiteral("C:\\path\\x"),
        QStringLiteral("two\r\nlines"),
        QString::fromUtf8("设备未打开"),
        QString(),
    };
    for (const QString& error : errors) {
        SCOPED_TRACE(error.toStdString());
        const std::string reply = RequestRouter::failureReply("7", error).toStdString();
        ASSERT_TRUE(json::accept(reply)) << reply;
        const json parsed = json::parse(reply);
        EXPECT_EQ(parsed["type"], 4);
        EXPECT_EQ(parsed["id"], 7);
        EXPECT_EQ(parsed["code"], 500);
        EXPECT_EQ(parsed["body"]["error"].get<std::string>(), error.toStdString());
    }
}

TEST(RequestReplies, WithoutIdTheReplyIsValidJsonWithoutId)
{
    // With an empty id the "id" key is left out, while the code stays 200 or 500.
    for (const QString& reply : {RequestRouter::successReply(QString()),
                                 RequestRouter::failureReply(QString(), "Type mismatch")}) {
        SCOPED_TRACE(reply.toStdString());
        ASSERT_TRUE(json::accept(reply.toStdString()));
        const json parsed = json::parse(reply.toStdString());
        EXPECT_FALSE(parsed.contains("id"));
        EXPECT_EQ(parsed["type"], 4);
    }
    EXPECT_EQ(json::parse(RequestRouter::successReply(QString()).toStdString())["code"], 200);
    EXPECT_EQ(json::parse(RequestRouter::failureReply(QString(), "e").toStdString())["code"], 500);
}

TEST(RequestFields, IdIsTakenAsWritten)
{
    EXPECT_EQ(Request(1, json{{"r", "x"}, {"i", 42}}).idText(), "42");
    EXPECT_EQ(Request(1, json{{"r", "x"}, {"i", -3}}).idText(), "-3");
    // With no "i" the id text is empty, and the replies then carry no id.
    EXPECT_EQ(Request(1, json{{"r", "x"}}).idText(), "");
    EXPECT_EQ(RequestRouter::successReply(Request(1, json{{"i", 42}}).idText()).toStdString(),
              R"({"type":4,"id":42, "code":200, "body":{}})");
}

TEST(RequestFields, RouteAndConnection)
{
    // The connection is the first constructor argument, kept as given.
    Request r(5, request("makeCall"));
    EXPECT_EQ(r.route(), "makeCall");
    EXPECT_EQ(r.connection(), 5);
}

TEST(RequestFields, PresenceMeansNonEmptyText)
{
    // has() is false only for an absent field, empty text or null. It is true for 0, false, "0"
    // and a single space.
    const json body = {{"empty", ""}, {"nothing", nullptr}, {"zero", 0}, {"no", false},
                       {"zeroText", "0"}, {"space", " "}, {"to", "10086"}};
    Request r(1, request("makeCall", body));
    EXPECT_FALSE(r.has("absent"));
    EXPECT_FALSE(r.has("empty"));
    EXPECT_FALSE(r.has("nothing"));
    EXPECT_TRUE(r.has("zero"));
    EXPECT_TRUE(r.has("no"));
    EXPECT_TRUE(r.has("zeroText"));
    EXPECT_TRUE(r.has("space"));
    EXPECT_TRUE(r.has("to"));
}

TEST(RequestFields, TextFieldsAndDefaults)
{
    // An empty or absent field gives the fallback. A number comes back as its text, so 12 gives
    // "12".
    Request r(1, request("makeCall", {{"to", "13912345678"}, {"cid", ""}, {"n", 12}}));
    EXPECT_EQ(r.text("to"), "13912345678");
    EXPECT_EQ(r.text("cid", "kept"), "kept");
    EXPECT_EQ(r.text("absent", "dflt"), "dflt");
    EXPECT_EQ(r.text("absent"), "");
    EXPECT_EQ(r.text("n"), "12");
    EXPECT_FALSE(r.failed());
}

TEST(RequestFields, BodyThatIsNotAnObjectHasNoFields)
{
    // A body that is text instead of an object has no fields, and reading it does not fail.
    Request r(1, json{{"t", 4}, {"r", "play"}, {"b", "file=/a.wav"}});
    EXPECT_FALSE(r.has("file"));
    EXPECT_EQ(r.text("file", "none"), "none");
    EXPECT_FALSE(r.failed());
}

TEST(RequestFields, IntegerConversion)
{
    struct IntCase {
        const char* name;
        json value;
        int fallback;
        int expected;
        bool fails;
    };
    // A number or numeric text converts. Empty text and null count as absent and give the fallback
    // without failing. Letters or an object give the fallback and mark the request failed, so
    // "loud" with fallback 3 gives 3.
    const IntCase cases[] = {
        {"number", 9, 0, 9, false},
        {"negative", -4, 0, -4, false},
        {"numeric text", "12", 0, 12, false},
        {"empty text is absent", "", 5, 5, false},
        {"null is absent", nullptr, 5, 5, false},
        {"letters", "abc", 0, 0, true},
        {"letters keep the default", "loud", 3, 3, true},
        {"object", json{{"a", 1}}, 0, 0, true},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.name);
        Request r(1, request("setMicVolumn", {{"volumn", c.value}}));
        EXPECT_EQ(r.integer("volumn", c.fallback), c.expected);
        EXPECT_EQ(r.failed(), c.fails);
        if (c.fails) {
            EXPECT_EQ(r.error(), "Type mismatch");
        }
    }
    Request absent(1, request("setMicVolumn"));
    EXPECT_EQ(absent.integer("volumn", 11), 11);
    EXPECT_FALSE(absent.failed());
}

TEST(RequestFields, BooleanConversion)
{
    struct BoolCase {
        const char* name;
        json value;
        bool fallback;
        bool expected;
        bool fails;
    };
    // "true" and "false" count in any case. Any nonzero number is true, -1 included, and numeric
    // text works the same way. Empty text is absent, and any other word gives the fallback and
    // marks the request failed.
    const BoolCase cases[] = {
        {"json true", true, false, true, false},
        {"json false", false, true, false, false},
        {"text true", "true", false, true, false},
        {"text TRUE", "TRUE", false, true, false},
        {"text False", "False", true, false, false},
        {"zero", 0, true, false, false},
        {"one", 1, false, true, false},
        {"minus one", -1, false, true, false},
        {"numeric text", "0", true, false, false},
        {"numeric text 2", "2", false, true, false},
        {"empty text is absent", "", true, true, false},
        {"word", "yes", false, false, true},
        {"word keeps the default", "maybe", true, true, true},
    };
    for (const BoolCase& c : cases) {
        SCOPED_TRACE(c.name);
        Request r(1, request("play", {{"online", c.value}}));
        EXPECT_EQ(r.boolean("online", c.fallback), c.expected);
        EXPECT_EQ(r.failed(), c.fails);
        if (c.fails) {
            EXPECT_EQ(r.error(), "Type mismatch");
        }
    }
}

TEST(RequestFields, ConversionErrorIsRememberedAndRouteGoesOn)
{
    // After the first failed conversion, later reads still work, and the failure stays even after
    // a text read succeeds.
    Request r(1, request("play", {{"file", "/a.wav"}, {"online", "yes"}, {"minWait", "soon"}}));
    EXPECT_TRUE(r.boolean("online", true));
    EXPECT_EQ(r.integer("minWait", 0), 0);
    EXPECT_EQ(r.text("file"), "/a.wav");
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.error(), "Type mismatch");
    EXPECT_EQ(json::parse(RequestRouter::failureReply(r.idText(), r.error()).toStdString())["body"]["error"],
              "Type mismatch");
}

TEST(RequestFields, ReplySuppression)
{
    struct MCase {
        const char* name;
        std::optional<json> m;
        bool suppressed;
    };
    // Suppression happens only when m is a nonzero number or nonzero numeric text. Null, 0, "0"
    // and non-numeric text leave the reply on.
    const MCase cases[] = {
        {"absent", std::nullopt, false},
        {"zero", json(0), false},
        {"one", json(1), true},
        {"two", json(2), true},
        {"minus one", json(-1), true},
        {"numeric text", json("1"), true},
        {"zero text", json("0"), false},
        {"null", json(nullptr), false},
        {"not a number", json("quiet"), false},
    };
    for (const MCase& c : cases) {
        SCOPED_TRACE(c.name);
        json message = request("hangUp");
        if (c.m)
            message["m"] = *c.m;
        EXPECT_EQ(Request(1, message).replySuppressed(), c.suppressed);
    }
}

TEST_F(RequestRouterTest, KnownRouteRunsItsHandlerOnce)
{
    int runs = 0;
    QString number;
    router.addRoute("makeCall", [&](Request& r) {
        ++runs;
        number = r.text("to");
    });
    // true means the normal reply follows the handler.
    EXPECT_TRUE(router.dispatch(3, request("makeCall", {{"to", "10086"}})));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(number, "10086");
}

TEST_F(RequestRouterTest, RouteNamesCompareWithCase)
{
    int runs = 0;
    router.addRoute("play", [&](Request&) { ++runs; });
    EXPECT_TRUE(router.hasRoute("play"));
    // Route names are compared with case, so "Play" is unknown.
    EXPECT_FALSE(router.hasRoute("Play"));
    // An unknown route does nothing and still goes on to the normal reply.
    EXPECT_TRUE(router.dispatch(1, request("Play", {{"file", "/a.wav"}})));
    EXPECT_EQ(runs, 0);
}

TEST_F(RequestRouterTest, RequestWithoutRouteIsAnUnknownRoute)
{
    int runs = 0;
    router.addRoute("play", [&](Request&) { ++runs; });
    // A message without "r", or a route with a trailing space, is unknown. The handler is not run,
    // yet dispatch still answers true.
    EXPECT_TRUE(router.dispatch(1, json{{"t", 4}, {"i", 1}}));
    EXPECT_TRUE(router.dispatch(1, json{{"t", 4}, {"r", "play "}, {"i", 1}}));
    EXPECT_EQ(runs, 0);
}

TEST_F(RequestRouterTest, ScanDevicesAndGetMacGetNoReply)
{
    int runs = 0;
    router.addRoute("scanDevices", [&](Request&) { ++runs; });
    router.addRoute("getMac", [&](Request&) { ++runs; });
    // These two routes get false and their handlers are not run, even though both were added.
    EXPECT_FALSE(router.dispatch(1, request("scanDevices")));
    EXPECT_FALSE(router.dispatch(1, request("getMac")));
    EXPECT_EQ(runs, 0);
}

TEST_F(RequestRouterTest, RouteThatAnswersItselfGetsNoNormalReply)
{
    // A handler that calls answered() makes dispatch answer false. A handler that does not call it
    // leaves the answer true.
    router.addRoute("getVolumn", [](Request& r) { r.answered(); });
    router.addRoute("close", [](Request& r) { r.answered(); });
    router.addRoute("hide", [](Request&) {});
    json quiet = request("getVolumn");
    quiet["m"] = 1;
    EXPECT_FALSE(router.dispatch(1, quiet));
    EXPECT_FALSE(router.dispatch(1, request("close")));
    EXPECT_TRUE(router.dispatch(1, request("hide")));
}

TEST_F(RequestRouterTest, ErrorRaisedByHandlerIsCaught)
{
    bool failedSeen = false;
    // The exception does not escape dispatch, and the normal reply still follows.
    router.addRoute("sendDTMF", [](Request&) { throw std::runtime_error("device not open"); });
    router.addRoute("setMicVolumn", [&](Request& r) {
        // A "volumn" that is not a number sets volume 0 and the reply reports the mismatch.
        EXPECT_EQ(r.integer("volumn"), 0);
        failedSeen = r.failed() && r.error() == "Type mismatch";
    });
    bool delivered = false;
    EXPECT_NO_THROW(delivered = router.dispatch(1, request("sendDTMF", {{"dtmf", "1"}})));
    EXPECT_TRUE(delivered);
    EXPECT_TRUE(router.dispatch(1, request("setMicVolumn", {{"volumn", "loud"}})));
    EXPECT_TRUE(failedSeen);
}

TEST_F(RequestRouterTest, LaterRouteRegistrationReplacesEarlierOne)
{
    int first = 0;
    int second = 0;
    router.addRoute("pause", [&](Request&) { ++first; });
    // Adding a route name a second time replaces its handler.
    router.addRoute("pause", [&](Request&) { ++second; });
    router.dispatch(1, request("pause"));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST_F(RequestRouterTest, HandlersReadTheDefaultsTheirRouteDeclares)
{
    int minWait = -1;
    bool online = false;
    QString file = QStringLiteral("unset");
    // A declaration holds the name, its fields with their defaults, and a description. Reads
    // without a fallback take the declared default, and "minWait": "" counts as absent, so it
    // gives 40.
    router.addRoute({"play",
                     {textField("file", "the file", QStringLiteral("none")), booleanField("online", "", true),
                      integerField("minWait", "ms", 40)},
                     "plays"},
                    [&](Request& r) {
                        file = r.text("file");
                        online = r.boolean("online");
                        minWait = r.integer("minWait");
                    });
    router.dispatch(1, request("play", {{"minWait", ""}}));
    EXPECT_EQ(file, "none");
    EXPECT_TRUE(online);
    EXPECT_EQ(minWait, 40);
    // A present field wins over the declared default.
    router.dispatch(1, request("play", {{"file", "/a.wav"}, {"online", false}, {"minWait", "15"}}));
    EXPECT_EQ(file, "/a.wav");
    EXPECT_FALSE(online);
    EXPECT_EQ(minWait, 15);
}

TEST_F(RequestRouterTest, DeclarationsListInOrderWithTheSilentRoutesLast)
{
    // The declarations keep first-added order. makeCall added again stays first but takes the
    // newer field list of two. scanDevices and getMac come last, although this test never adds
    // them, and routeNames lists all the names sorted.
    router.addRoute({"makeCall", {textField("to", "the number")}, "dials"}, [](Request&) {});
    router.addRoute({"hangUp", {}, "hangs up"}, [](Request&) {});
    router.addRoute({"makeCall", {textField("to", "the number"), textField("cid", "a reference")}, "dials"}, [](Request&) {});
    QStringList order;
    for (const RouteDeclaration& declaration : router.routeDeclarations())
        order << declaration.name;
    EXPECT_EQ(order, QStringList({"makeCall", "hangUp", "scanDevices", "getMac"}));
    EXPECT_EQ(router.routeDeclarations().first().fields.size(), 2);
    EXPECT_EQ(router.routeNames(), QStringList({"getMac", "hangUp", "makeCall", "scanDevices"}));
}

TEST_F(RequestRouterTest, DeclaredFieldOfTheWrongTypeIsRefusedBeforeTheHandlerRuns)
{
    int runs = 0;
    router.addRoute({QStringLiteral("probe"),
                     {integerField(QStringLiteral("n"), QString()), booleanField(QStringLiteral("b"), QString()),
                      objectField(QStringLiteral("o"), QString()), textField(QStringLiteral("t"), QString())},
                     QString()},
                    [&](Request&) { ++runs; });
    struct Case {
        const char* name;
        json body;
        bool runs;
    };
    // A value above the int range is refused. An array passes for a text field, empty and null
    // count as absent, and undeclared fields are not checked.
    const Case cases[] = {
        {"letters for a number", {{"n", "abc"}}, false},
        {"number above int", {{"n", 18446744073709551615ULL}}, false},
        {"word for a Boolean", {{"b", "maybe"}}, false},
        {"text for an object", {{"o", "x"}}, false},
        {"one bad field among good ones", {{"n", 3}, {"b", true}, {"t", "x"}, {"o", "x"}}, false},
        {"every field good", {{"n", "12"}, {"b", "false"}, {"o", json::object()}, {"t", json::array()}}, true},
        {"empty and null fields are absent", {{"n", ""}, {"b", nullptr}}, true},
        {"fields the route does not declare are not checked", {{"other", "abc"}}, true},
    };
    // The copy is taken once before the loop, so the pointer passed to each Request stays valid.
    const QList<RouteDeclaration> declarations = router.routeDeclarations();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = runs;
        // A Request given its declaration can check its fields directly, without dispatch.
        Request seen(1, request("probe", c.body), &declarations.first());
        EXPECT_EQ(seen.declaredFieldsMatch(), c.runs);
        // dispatch answers true whether the check lets the handler run or not.
        EXPECT_TRUE(router.dispatch(1, request("probe", c.body)));
        EXPECT_EQ(runs - before, c.runs ? 1 : 0);
    }
}
