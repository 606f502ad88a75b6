/*
 * Checks FileStream, which opens a path by mode and share, reads, writes and reports its size, and
 * throws typed errors with French text. Opening refuses anything that is not a regular file, such
 * as pipes, sockets, devices and links to them, and it does so without blocking. A regular file's
 * descriptor is left in blocking mode, so an open under another program's lease waits for it.
 * SetWriteFaultHook takes a function of a write's path, offset and length; a nonzero result
 * becomes that write's error, and an empty function removes it.
 */
#include "platform/FileStream.h"
#include "common/HangGuard.h"
#include "common/TempDir.h"
#include "platform/Errors.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

TEST(FileStream, CreateWriteReadBack) {
    TempFolder dir;
    {
        FileStream f(dir / "a.bin", OpenMode::Create);
        f.Write("hello", 5);
        EXPECT_EQ(f.Size(), 5);
    }
    FileStream f(dir / "a.bin", OpenMode::Read);
    char buf[8] = {};
    // Read returns what it got, 5 of the 8 bytes asked. At end of file ReadExact below throws even
    // for one byte.
    EXPECT_EQ(f.Read(buf, 8), 5u);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_THROW(f.ReadExact(buf, 1), StreamReadError);
}

TEST(FileStream, OpenErrorsCarryTheFrenchText) {
    TempFolder dir;
    try {
        FileStream f(dir / "missing", OpenMode::Read);
        FAIL();
    } catch (const FileOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Impossible d'ouvrir le fichier " + (dir / "missing"));
        // sysError keeps the errno of the failed open.
        EXPECT_EQ(e.sysError(), ENOENT);
    }
    EXPECT_THROW(FileStream(dir / "no/such/folder/x", OpenMode::Create), FileCreateError);
    // A folder is refused, since it is no regular file.
    EXPECT_THROW(FileStream(dir.path(), OpenMode::Read), FileOpenError);
}

TEST(FileStream, ExclusiveShareRefusesASecondLockHolder) {
    TempFolder dir;
    const std::string p = dir.write("x", "abc");
    FileStream first(p, OpenMode::ReadWrite, Share::Exclusive);
    // A read with DenyWrite share is refused while first holds the file exclusively.
    EXPECT_THROW(FileStream(p, OpenMode::Read, Share::DenyWrite), FileOpenError);
    // A create that cannot get the lock must not empty the file.
    EXPECT_THROW(FileStream(p, OpenMode::Create, Share::Exclusive), FileCreateError);
    EXPECT_EQ(first.Size(), 3);
    // An open with the default share is not refused despite first's lock. The size shows the
    // failed create left the file whole.
    FileStream unlocked(p, OpenMode::Read);
    EXPECT_EQ(unlocked.Size(), 3);
}

TEST(FileStream, WriteFaultHookSimulatesAFullDisk) {
    TempFolder dir;
    SetWriteFaultHook([](const std::string&, std::int64_t offset, std::size_t n) {
        // Fails any write that would end past byte 4. "abcd" at offset 0 ends at 4 and passes; "e"
        // at offset 4 would end at 5 and gets ENOSPC.
        return offset + static_cast<std::int64_t>(n) > 4 ? ENOSPC : 0;
    });
    FileStream f(dir / "full", OpenMode::Create);
    f.Write("abcd", 4);
    EXPECT_THROW(f.Write("e", 1), StreamWriteError);
    SetWriteFaultHook({});
    // With the hook cleared, the same write goes through, so the stream is still usable at offset
    // 4 after the failure.
    f.Write("e", 1);
    EXPECT_EQ(f.Size(), 5);
}

TEST(FileStream, ExistingFileModesRefuseWhatIsNoRegularFileWithoutWaiting) {
    TempFolder dir;
    const std::string pipe = dir / "tube";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0); // no writer: a blocking open would never return
    const std::string linkToPipe = dir / "lien-tube";
    ASSERT_EQ(::symlink(pipe.c_str(), linkToPipe.c_str()), 0);
    const std::string socketPath = dir / "prise";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    const HangGuard guard;
    const std::string devices[] = {"/dev/zero", "/dev/null"};
    // A FIFO with no writer, the link to it, a bound socket and two character devices must each
    // throw FileOpenError with the plain message, in both modes.
    for (const std::string& path : {pipe, linkToPipe, socketPath, devices[0], devices[1]}) {
        for (const OpenMode mode : {OpenMode::Read, OpenMode::ReadWrite}) {
            SCOPED_TRACE(path + (mode == OpenMode::Read ? " (read)" : " (read and write)"));
            try {
                FileStream f(path, mode);
                ADD_FAILURE() << "opened";
            } catch (const FileOpenError& e) {
                EXPECT_EQ(std::string(e.what()), "Impossible d'ouvrir le fichier " + path);
            }
        }
    }
    ::close(sock);
}

TEST(FileStream, RegularFileOpensForBlockingReads) {
    TempFolder dir;
    const std::string p = dir.write("a.txt", "contenu");
    for (const OpenMode mode : {OpenMode::Read, OpenMode::ReadWrite}) {
        FileStream f(p, mode);
        // The flag check shows that a regular file is left in blocking mode for reads.
        EXPECT_EQ(::fcntl(f.Handle(), F_GETFL) & O_NONBLOCK, 0);
        char buf[16] = {};
        EXPECT_EQ(f.Read(buf, sizeof buf), 7u);
    }
}

namespace {

// The lease descriptor is a global because a signal handler receives only the signal number.
int g_leaseFd = -1;

// Runs on SIGIO, the signal the kernel sends a lease holder by default when another open
// conflicts. Releasing the lease lets that open finish.
void GiveUpLease(int) {
    ::fcntl(g_leaseFd, F_SETLEASE, F_UNLCK);
}

} // namespace

TEST(FileStream, RegularFileUnderAnotherProgramsLeaseWaitsForItAsBefore) {
    // A file server holding a lease makes a non-blocking open fail at once; a blocking one waits
    // until the holder, told by the kernel, gives the lease up.
    TempFolder dir;
    const std::string p = dir.write("partage.txt", "contenu");
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    // The child takes a write lease and reports 'y' or 'n' on the ready pipe. The parent then
    // opens the file, writes to the release pipe and reaps the child.
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // Ends with the test program too: the release pipe's write end is the parent's alone.
        ::close(release[1]);
        ::signal(SIGIO, GiveUpLease);
        g_leaseFd = ::open(p.c_str(), O_RDWR);
        char leased = g_leaseFd >= 0 && ::fcntl(g_leaseFd, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &leased, 1);
        // The SIGIO handler interrupts read, so EINTR is retried. The loop ends on a byte or on
        // end of file.
        while (::read(release[0], &leased, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    char leased = 0;
    ASSERT_EQ(::read(ready[0], &leased, 1), 1);
    std::string content;
    if (leased == 'y') {
        const HangGuard guard; // the kernel itself ends a lease that is not given up (45 s)
        FileStream f(p, OpenMode::Read);
        char buf[16] = {};
        content.assign(buf, f.Read(buf, sizeof buf));
    }
    ASSERT_EQ(::write(release[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    for (const int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
    // The skip comes after the child is reaped and the pipes closed, so a file system without
    // leases leaves nothing behind.
    if (leased != 'y')
        GTEST_SKIP() << "no leases on this file system";
    EXPECT_EQ(content, "contenu");
}
