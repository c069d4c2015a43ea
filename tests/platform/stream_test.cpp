/*
 * Checks an in-memory stream through writing, seeking, overwriting and requests that it must
 * refuse.
 */
#include "platform/vcl/stream.h"

#include <gtest/gtest.h>

#include "platform/vcl/exceptions.h"

namespace zavli {
namespace {

TEST(MemoryStream, WritesReadsAndSeeks) {
  TMemoryStream stream;
  stream.WriteBuffer("hello world", 11);
  EXPECT_EQ(stream.Size(), 11);
  stream.SetPosition(6);
  char word[6] = {};
  // From position 6 of 11 only five bytes remain, so the request for 10 comes back short.
  EXPECT_EQ(stream.Read(word, 10), 5);
  EXPECT_STREQ(word, "world");
  EXPECT_EQ(stream.Read(word, 1), 0) << "end of stream reads nothing";
  stream.SetPosition(0);
  stream.Write("J", 1);
  EXPECT_EQ(stream.Bytes(), "Jello world");
  EXPECT_THROW(stream.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
  EXPECT_THROW(stream.ReadBuffer(word, 100), EReadError);
}

}  // namespace
}  // namespace zavli
