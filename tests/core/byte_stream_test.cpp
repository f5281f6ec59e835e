/*
 * Exercises one stream interface over two backings, memory and files. A memory stream opened
 * without a buffer owns one that grows, while one opened over a caller's buffer ends where that
 * buffer ends. Transfers return the bytes moved, which may be fewer than asked for, and -1 marks
 * missing arguments or a file read that starts at the end. Each successful open is paired with
 * ReleaseStream, once per owner.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/alloc.h"
#include "core/byte_stream.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(MemoryStream, OwnedBufferGrowsByDoubling) {
    ByteStream s;
    ASSERT_EQ(OpenMemoryStream(&s, nullptr, 0), 1);
    std::string data(1500, 'a');
    EXPECT_EQ(StreamWrite(&s, data.data(), 1500), 1500);
    EXPECT_EQ(StreamSize(&s), 1500);
    auto* m = static_cast<MemoryBuffer*>(s.handle);
    // The capacity is a power of two, 2048 being the first that holds 1500, while the stream's
    // size stays at the bytes written.
    EXPECT_EQ(m->end - m->start, 2048);
    const uint8_t* bytes = nullptr;
    int32_t size = 0;
    ASSERT_EQ(MemoryStreamBytes(&s, &bytes, &size), 1);
    EXPECT_EQ(size, 1500);
    EXPECT_EQ(std::memcmp(bytes, data.data(), 1500), 0);
    ReleaseStream(&s);
}

TEST(MemoryStream, CallersBufferSeekBoundsAndEnd) {
    uint8_t buf[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ByteStream s;
    ASSERT_EQ(OpenMemoryStream(&s, buf, 10), 1);
    // Position 10, just after the last byte, is a valid place to seek to and counts as the end; 11
    // and -1 are refused.
    EXPECT_EQ(StreamSeek(&s, 10), 1);
    EXPECT_EQ(StreamAtEnd(&s), 1);
    EXPECT_EQ(StreamSeek(&s, 11), 0);
    EXPECT_EQ(StreamSeek(&s, -1), 0);
    uint8_t b = 0xEE;
    EXPECT_EQ(StreamRead(&s, 1, &b), 0); // past the end: memory streams give 0
    EXPECT_EQ(StreamPeekByte(&s, &b), 0);

    ASSERT_EQ(StreamSeek(&s, 8), 1);
    uint8_t out[4] = {};
    // Only bytes 8 and 9 are left, so a read of 4 returns 2.
    EXPECT_EQ(StreamRead(&s, 4, out), 2);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[1], 9);

    // A caller's buffer never grows: the write stops at its end.
    ASSERT_EQ(StreamSeek(&s, 7), 1);
    const uint8_t more[5] = {0xA, 0xB, 0xC, 0xD, 0xE};
    // Positions 7, 8 and 9 take three of the five bytes, so the last one holds 0xC and the next
    // write finds no room.
    EXPECT_EQ(StreamWrite(&s, more, 5), 3);
    EXPECT_EQ(buf[9], 0xC);
    EXPECT_EQ(StreamWrite(&s, more, 5), 0);
    ReleaseStream(&s);
}

TEST(MemoryStream, MissingArgumentsGiveMinusOne) {
    ByteStream s;
    ASSERT_EQ(OpenMemoryStream(&s, nullptr, 0), 1);
    uint8_t b;
    // A count of 0 is refused just like a missing buffer.
    EXPECT_EQ(StreamRead(&s, 0, &b), -1);
    EXPECT_EQ(StreamRead(&s, 1, nullptr), -1);
    EXPECT_EQ(StreamWrite(&s, nullptr, 1), -1);
    EXPECT_EQ(StreamRead(nullptr, 1, &b), -1);
    // Formatted text must be 1 to 8191 characters long. An empty result and one of 8192 fail and
    // leave the size at 0; skipping one character of the same string makes it fit.
    EXPECT_EQ(StreamPrintf(&s, "%s", ""), -1);
    std::string big(8192, 'x');
    EXPECT_EQ(StreamPrintf(&s, "%s", big.c_str()), -1);
    EXPECT_EQ(StreamSize(&s), 0);
    EXPECT_EQ(StreamPrintf(&s, "%s", big.c_str() + 1), 8191);
    ReleaseStream(&s);
    ReleaseStream(nullptr);
}

TEST(FileStream, ReadsPastTheEndAndPeek) {
    TempDir dir;
    std::string path = dir.file("f.bin");
    ASSERT_TRUE(WriteWholeFile(path, "abc"));
    ByteStream* s = NewFileStream(path.c_str(), STREAM_READ);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(StreamSize(s), 3);
    uint8_t b = 0;
    EXPECT_EQ(StreamPeekByte(s, &b), 1);
    EXPECT_EQ(b, 'a');
    EXPECT_EQ(StreamTell(s), 0);
    char buf[8] = {};
    EXPECT_EQ(StreamRead(s, 8, buf), 3);
    // The read before took the 3 bytes there were. With none left a file gives -1, where a memory
    // stream gives 0.
    EXPECT_EQ(StreamRead(s, 8, buf), -1);
    EXPECT_EQ(StreamPeekByte(s, &b), 0);
    EXPECT_EQ(StreamAtEnd(s), 1);
    ReleaseStream(s);
    EXPECT_EQ(NewFileStream(dir.file("missing").c_str(), STREAM_READ), nullptr);
}

TEST(FileStream, WriteAppendAndSharedOwnership) {
    TempDir dir;
    std::string path = dir.file("w.txt");
    ByteStream* s = NewFileStream(path.c_str(), STREAM_WRITE);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(StreamPrintf(s, "%d-%s", 42, "x"), 4);
    s->refCount++; // handed to a second owner
    // Lowers the count from two to one, so the stream stays open for the write that follows.
    ReleaseStream(s);
    EXPECT_EQ(StreamWrite(s, "!", 1), 1);
    ReleaseStream(s); // flushed and closed here
    EXPECT_EQ(ReadWholeFile(path), "42-x!");

    ByteStream a;
    ASSERT_EQ(OpenFileStream(&a, STREAM_APPEND, path.c_str()), 1);
    EXPECT_EQ(StreamWrite(&a, "yz", 2), 2);
    ReleaseStream(&a); // a caller's record is closed, not freed
    EXPECT_EQ(ReadWholeFile(path), "42-x!yz");

    ByteStream missing;
    EXPECT_EQ(OpenFileStream(&missing, STREAM_READ, dir.file("none").c_str()), 0);
    // A failed open leaves no handle, so nothing is released here.
    EXPECT_EQ(missing.handle, nullptr);
}

} // namespace
