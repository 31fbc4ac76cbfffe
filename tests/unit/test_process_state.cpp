/*
 * Tests how start-up values spread. startProcessState copies command-line values from a Startup
 * into processState. A WorkingValues, when built, copies startup() into its groups, and later
 * changes to those copies do not write back. Both startup values and processState are
 * process-wide, so the fixture saves them in SetUp and puts them back in TearDown.
 */
#include "base/process_state.h"
#include "base/startup.h"
#include "base/working_values.h"

#include <gtest/gtest.h>

namespace {

// Sets the start-up values as main does and puts every process-wide value back afterwards.
class StartValuesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mSaved = startup();
        mSavedState = processState();
    }
    void TearDown() override
    {
        // The values are written back through startupBeforeStart(), the same reference the tests
        // use to change them.
        startupBeforeStart() = mSaved;
        processState() = mSavedState;
    }

private:
    Startup mSaved;
    ProcessState mSavedState;
};

TEST_F(StartValuesTest, ProcessStateStartsFromTheCommandLine)
{
    Startup s;
    s.verboseTrace = true;
    s.robotIndex = 7;
    // quitting is cleared first, and startProcessState leaves it false.
    processState().quitting = false;
    startProcessState(s);
    EXPECT_TRUE(processState().verboseTrace);
    EXPECT_EQ(processState().robotIndex, 7);
    EXPECT_FALSE(processState().quitting);
}

TEST_F(StartValuesTest, WorkingValuesStartFromTheStartUpValuesAndLeaveThemAlone)
{
    Startup& s = startupBeforeStart();
    s.localDataFolder = QStringLiteral("/data/orv/");
    s.wantedSerial = QStringLiteral("QN12345");
    s.sipLog = false;
    s.ali20 = true;

    // Built after the start-up values are set, so it copies them.
    WorkingValues v;
    EXPECT_EQ(v.line.localDataFolder, QStringLiteral("/data/orv/"));
    EXPECT_EQ(v.voiceBox.wantedSerial, QStringLiteral("QN12345"));
    EXPECT_FALSE(v.sip.sipLog);
    EXPECT_TRUE(v.recognition.ali20);

    v.line.localDataFolder = QStringLiteral("/elsewhere/");
    v.voiceBox.wantedSerial = QStringLiteral("X9");
    v.sip.sipLog = true;
    v.recognition.ali20 = false;
    // The changes made to the copies have left startup() as it was.
    EXPECT_EQ(startup().localDataFolder, QStringLiteral("/data/orv/"));
    EXPECT_EQ(startup().wantedSerial, QStringLiteral("QN12345"));
    EXPECT_FALSE(startup().sipLog);
    EXPECT_TRUE(startup().ali20);
}

} // namespace
