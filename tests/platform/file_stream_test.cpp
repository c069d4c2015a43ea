/*
 * Exercises a buffered file stream against real files and devices: writing, reading, seeking,
 * failing and locking. The fixture gives each test its own directory, and its helpers fill or read
 * the file without going through the stream, so what the stream did is judged from outside. The
 * later tests open the same path more than once to see which access and share modes exclude each
 * other, within one process and between two.
 */
#include "platform/vcl/file_stream.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/vcl/exceptions.h"

namespace zavli {
namespace {

namespace fs = std::filesystem;

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keep the directories apart when several test processes run at
    // once.
    dir_ = fs::temp_directory_path() / ("zavli_fs_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    path_ = (dir_ / "file.bin").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void Put(const std::string& path, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before a TFileStream opens it.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(FileStreamTest, CreateTruncatesAndWritesThroughTheBuffer) {
  Put(path_, "old content that must go");
  std::string big(3 * TFileStream::BufferSize + 17, 'x');
  // The pattern repeats only every 256 bytes, so a block that is lost, doubled or shifted by a
  // smaller amount shows up in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  {
    TFileStream stream(path_, fmCreate);
    EXPECT_EQ(stream.Size(), 0);
    // Small blocks, then one larger than the buffer, then small again.
    for (std::size_t at = 0; at < 5000; at += 1460) stream.WriteBuffer(big.data() + at, std::min<int64_t>(1460, 5000 - at));
    // The loop above wrote 1460 three times and then 620, which makes 5000 bytes. This block is
    // one byte longer than the buffer, so it cannot fit even when the buffer is empty, and the
    // earlier bytes must still reach the file before it.
    stream.WriteBuffer(big.data() + 5000, TFileStream::BufferSize + 1);
    stream.WriteBuffer(big.data() + 5001 + TFileStream::BufferSize, big.size() - 5001 - TFileStream::BufferSize);
    EXPECT_EQ(stream.Position(), static_cast<int64_t>(big.size()));
    stream.Flush();
  }
  EXPECT_TRUE(Content(path_) == big) << "the file differs from what was written";
}

TEST_F(FileStreamTest, ReadsInBlocksAndSeeksAcrossTheBuffer) {
  std::string bytes(200000, '\0');
  // 251 is prime and does not divide the block size, so neighbouring blocks start at different
  // values and a block read from the wrong place is noticed.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  Put(path_, bytes);
  TFileStream stream(path_, fmOpenRead | fmShareDenyWrite);
  EXPECT_EQ(stream.Size(), 200000);
  std::string got;
  char block[1460];
  // 200000 is not a multiple of 1460: after 136 full blocks, 1440 bytes remain, so the loop must
  // use the returned count and not the block size.
  int64_t n;
  while ((n = stream.Read(block, sizeof block)) > 0) got.append(block, static_cast<std::size_t>(n));
  EXPECT_TRUE(got == bytes) << "read back differs";
  EXPECT_EQ(stream.Read(block, sizeof block), 0) << "the end reads nothing, again";

  EXPECT_EQ(stream.Seek(1000, TSeekOrigin::soBeginning), 1000);
  ASSERT_EQ(stream.Read(block, 10), 10);
  EXPECT_EQ(std::string(block, 10), bytes.substr(1000, 10));
  EXPECT_EQ(stream.Position(), 1010) << "the position counts what was read, not what was buffered";
  // Relative seeks start from the 1010 just checked, giving 1015; starting from the end of the
  // buffered data would land further on.
  EXPECT_EQ(stream.Seek(5, TSeekOrigin::soCurrent), 1015);
  ASSERT_EQ(stream.Read(block, 1), 1);
  EXPECT_EQ(block[0], bytes[1015]);
  EXPECT_EQ(stream.Seek(-1, TSeekOrigin::soEnd), 199999);
  EXPECT_THROW(stream.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
}

TEST_F(FileStreamTest, WritesAfterReadingLandAtTheReadPosition) {
  Put(path_, "0123456789");
  {
    TFileStream stream(path_, fmOpenReadWrite);
    char two[2];
    stream.ReadBuffer(two, 2);
    // The read took "01" and left the position at 2, so "ab" replaces "23", and the next read
    // starts at 4 with "45". Bytes buffered by the first read must not shift the write.
    stream.WriteBuffer("ab", 2);
    stream.ReadBuffer(two, 2);
    EXPECT_EQ(std::string(two, 2), "45") << "a read after a write sees the file past it";
    stream.Flush();
  }
  EXPECT_EQ(Content(path_), "01ab456789");
}

TEST_F(FileStreamTest, OffsetsAndSizesBeyondFourGigabytes) {
  // The offset is 5368709123. Cut to 32 bits it would become 1073741827, so a narrow type anywhere
  // on the way shows as a wrong position or size. The literal is 64 bits wide because the shift
  // would overflow an int.
  const int64_t far = (int64_t{5} << 30) + 3;
  {
    TFileStream stream(path_, fmCreate);
    EXPECT_EQ(stream.Seek(far, TSeekOrigin::soBeginning), far);
    stream.WriteBuffer("z", 1);
    // The size has to count the byte just written, even if it is still in the buffer.
    EXPECT_EQ(stream.Size(), far + 1);
  }
  TFileStream stream(path_, fmOpenRead);
  EXPECT_EQ(stream.Seek(far, TSeekOrigin::soBeginning), far);
  char c = 0;
  ASSERT_EQ(stream.Read(&c, 1), 1);
  EXPECT_EQ(c, 'z');
}

TEST_F(FileStreamTest, OpenFailuresNameTheFile) {
  try {
    TFileStream stream((dir_ / "missing").string(), fmOpenRead);
    FAIL() << "opened a missing file";
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message.find("missing"), std::string::npos) << e.Message;
  }
  // The parent directory does not exist, so creating fails too, with an exception type of its own.
  EXPECT_THROW(TFileStream((dir_ / "no" / "such").string(), fmCreate), EFCreateError);
  EXPECT_THROW(TFileStream(dir_.string(), fmOpenRead), EFOpenError) << "a directory is no file";
}

TEST_F(FileStreamTest, AFailedWriteIsReportedNotLost) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "/dev/full is missing";
  {
    // Writes to this device fail as if the disk were full. Four bytes fit in the buffer, so the
    // error can appear only at Flush, which must then drop them, or the second Flush would throw
    // again.
    TFileStream stream("/dev/full", fmOpenWrite | fmShareDenyNone);
    stream.WriteBuffer("tiny", 4);  // held in the buffer for now
    EXPECT_THROW(stream.Flush(), EWriteError);
    stream.Flush();  // reported once; nothing left to fail
  }
  TFileStream stream("/dev/full", fmOpenWrite | fmShareDenyNone);
  // One byte more than the buffer holds forces a real write, so the error comes from WriteBuffer
  // itself.
  const std::string big(TFileStream::BufferSize + 1, 'b');
  EXPECT_THROW(stream.WriteBuffer(big.data(), static_cast<int64_t>(big.size())), EWriteError);
}

// Which second open a first one lets through. Every open is a separate open
// of the file, as another process would make.
TEST_F(FileStreamTest, ShareModesAreAdvisoryLocks) {
  Put(path_, "data");
  struct Case {
    uint16_t first, second;
    bool allowed;
  };
  const Case cases[] = {
      // Readers never exclude each other, whatever they ask to deny.
      {fmOpenRead | fmShareExclusive, fmOpenRead | fmShareExclusive, true},
      {fmOpenRead | fmShareCompat, fmOpenRead | fmShareDenyWrite, true},
      {fmOpenRead | fmShareDenyRead, fmOpenRead | fmShareExclusive, true},
      {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, true},
      // A writer and a reader exclude each other, in either order.
      {fmOpenRead | fmShareExclusive, fmOpenWrite | fmShareExclusive, false},
      {fmOpenRead | fmShareExclusive, fmCreate, false},
      {fmOpenWrite | fmShareExclusive, fmOpenRead | fmShareExclusive, false},
      {fmOpenWrite | fmShareCompat, fmOpenRead | fmShareDenyRead, false},
      {fmOpenRead | fmShareDenyWrite, fmOpenWrite | fmShareDenyWrite, false},
      {fmOpenWrite | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, false},
      {fmOpenRead | fmShareDenyNone, fmOpenWrite | fmShareExclusive, true},
      {fmOpenWrite | fmShareExclusive, fmOpenRead | fmShareDenyNone, true},
      {fmOpenWrite | fmShareExclusive, fmCreate, false},
  };
  for (const auto& c : cases) {
    // Adds the two modes in hex to a failure message, since the rows share the same check lines.
    SCOPED_TRACE(::testing::Message() << std::hex << c.first << " then " << c.second);
    TFileStream first(path_, c.first);
    if (c.allowed) {
      // The second stream is a temporary and closes at once; the first stays open until the end of
      // the round, so no lock reaches the next row.
      EXPECT_NO_THROW(TFileStream(path_, c.second));
    } else {
      EXPECT_THROW(TFileStream(path_, c.second), EStreamError);
    }
  }
  // Both rows with fmCreate as the second open are refused, so the file can keep its content only
  // if it is emptied after the lock is won, not while opening.
  EXPECT_EQ(Content(path_), "data") << "a refused create leaves the file whole";
}

// A device is no file whose bytes two writers could spoil: any number of
// streams (of this process or another) write to /dev/null at once.
TEST_F(FileStreamTest, ADeviceIsNeverLocked) {
  TFileStream first("/dev/null", fmCreate);
  EXPECT_NO_THROW(TFileStream("/dev/null", fmCreate));
  EXPECT_NO_THROW(TFileStream("/dev/null", fmOpenWrite | fmShareExclusive));
  EXPECT_NO_THROW(TFileStream("/dev/null", fmOpenRead | fmShareDenyWrite));
}

TEST_F(FileStreamTest, ALockHeldByAnotherProcessRefusesTheOpen) {
  Put(path_, "data");
  // The child reports on one pipe that it holds the lock and waits on the other to be let go, so
  // the order does not rest on sleeps.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    {
      // The inner scope destroys the stream before _exit, which runs no destructors. _exit also
      // keeps the child from going on with the parent's tests.
      TFileStream held(path_, fmOpenWrite | fmShareExclusive);
      char c = 1;
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);
    }
    ::_exit(0);
  }
  char c = 0;
  // Blocks until the child has the file open; trying earlier could succeed before the lock exists.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  try {
    TFileStream refused(path_, fmOpenRead | fmShareDenyWrite);
    ADD_FAILURE() << "opened a file locked by another process";
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message.find("in use"), std::string::npos) << e.Message;
  }
  ASSERT_EQ(::write(release[1], &c, 1), 1);
  // Waiting for the child to end makes sure its lock is gone before the file is opened again.
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_NO_THROW(TFileStream(path_, fmOpenRead | fmShareDenyWrite)) << "free again once the holder is gone";
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

}  // namespace
}  // namespace zavli
