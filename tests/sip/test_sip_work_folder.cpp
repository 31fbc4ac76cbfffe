// The library's scratch folders in /tmp: a start clears what a killed owner left behind (its
// DTLS key among it) and touches nothing that is alive, still being set up, or not ours.
#include "sip_harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace siptest;
namespace fs = std::filesystem;

namespace {

// The scratch folder this process's library holds: the one whose lock it has open (other than
// those the test holds itself, under the stem).
std::string heldWorkFolder(const std::string& stem)
{
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        if (!ec && target.rfind("/tmp/pjsip_pb-", 0) == 0 && target.size() > 7
            && target.compare(target.size() - 7, 7, "/.owner") == 0 && target.rfind(stem, 0) != 0)
            return target.substr(0, target.size() - 7);
    }
    return std::string();
}

void backdate(const std::string& path, int seconds)
{
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

} // namespace

TEST(SipWorkFolder, AStartClearsOnlyTheFoldersNoLiveOwnerHolds)
{
    struct Case {
        const char* name;
        bool lockFile;
        bool holdLock;
        int ageSeconds;
        bool otherUser;
        bool cleared;
    };
    std::vector<Case> cases = {
        {"owner-killed", true, false, 120, false, true},
        {"no-lock-from-an-older-build", false, false, 120, false, true},
        {"owner-alive", true, true, 120, false, false},
        {"owner-still-setting-up", false, false, 0, false, false},
    };
    // Only root can give a folder another owner.
    if (getuid() == 0)
        cases.push_back({"another-users", true, false, 120, true, false});
    const std::string stem = "/tmp/pjsip_pb-test" + std::to_string(getpid()) + "-";
    std::vector<int> held;
    for (const Case& c : cases) {
        const std::string folder = stem + c.name;
        fs::create_directories(folder);
        std::ofstream(folder + "/linphone-dtls-default-identity.pem") << "-----BEGIN PRIVATE KEY-----\n";
        if (c.lockFile) {
            const int fd = open((folder + "/.owner").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            if (c.holdLock) {
                ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
                held.push_back(fd);
            } else {
                close(fd);
            }
        }
        if (c.otherUser) {
            ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        }
        backdate(folder, c.ageSeconds);
    }
    // A link planted under the prefix is never followed.
    const std::string elsewhere = "/tmp/orv-elsewhere" + std::to_string(getpid());
    fs::create_directories(elsewhere + "-target");
    std::ofstream(elsewhere + "-target/keep") << "x";
    fs::create_directory_symlink(elsewhere + "-target", "/tmp/pjsip_pb-link-test" + std::to_string(getpid()));
    backdate(elsewhere + "-target", 120);

    SipLibrary lib;
    ASSERT_NE(lib.handle, nullptr);
    events().clear();
    ASSERT_EQ(lib.init(collectEvent, freeUdpPort(), 1, 0, 0, 0, 0), 0);
    const std::string own = heldWorkFolder(stem);
    EXPECT_FALSE(own.empty()) << "the library holds a lock in its folder";
    EXPECT_TRUE(fs::exists(own + "/silence.wav"));

    for (const Case& c : cases)
        EXPECT_EQ(!fs::exists(stem + c.name), c.cleared) << c.name;
    EXPECT_TRUE(fs::exists(elsewhere + "-target/keep"));

    lib.shutdown();
    EXPECT_FALSE(fs::exists(own)) << "a clean end removes the folder";
    for (int fd : held)
        close(fd);
    for (const Case& c : cases)
        fs::remove_all(stem + c.name);
    fs::remove("/tmp/pjsip_pb-link-test" + std::to_string(getpid()));
    fs::remove_all(elsewhere + "-target");
}
