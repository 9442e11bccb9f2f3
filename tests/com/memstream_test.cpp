/*
 * Tests the in-memory IStream: positions, short reads, growth, clones and copying between streams.
 * A clone shares the bytes but has its own position, so the order of seeks and writes decides what
 * a later read sees. qn::GetMemoryStreamBytes fetches the whole content for comparison, whatever
 * the current position.
 */
#include <gtest/gtest.h>

#include "qn/memstream.h"

namespace {

LARGE_INTEGER Li(LONGLONG v) {
    LARGE_INTEGER l;
    l.QuadPart = v;
    return l;
}

TEST(MemoryStream, WriteSeekReadAndClonesShareTheBytes) {
    ComPtr<IStream> s;
    ASSERT_EQ(qn::CreateMemoryStream(&s), S_OK);
    ULONG n = 0;
    ASSERT_EQ(s->Write("abcdef", 6, &n), S_OK);
    EXPECT_EQ(n, 6u);
    ULARGE_INTEGER pos;
    // The write left the position at 6, so moving back 4 gives 2, where the clone is made.
    ASSERT_EQ(s->Seek(Li(-4), STREAM_SEEK_CUR, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 2u);
    ComPtr<IStream> clone;
    ASSERT_EQ(s->Clone(&clone), S_OK);
    // Zero-filled, so the four bytes read are followed by a terminator for the string comparison.
    char buf[8] = {};
    EXPECT_EQ(s->Read(buf, 8, &n), S_FALSE);  // short read at the end
    EXPECT_EQ(n, 4u);
    EXPECT_STREQ(buf, "cdef");
    // The clone kept its own position (2) and sees writes through the original.
    s->Seek(Li(0), STREAM_SEEK_SET, nullptr);
    s->Write("X", 1, nullptr);
    char c2[2] = {};
    clone->Seek(Li(0), STREAM_SEEK_SET, nullptr);
    clone->Read(c2, 1, &n);
    EXPECT_EQ(c2[0], 'X');

    EXPECT_EQ(s->Seek(Li(-1), STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(s->Seek(Li(0), 7, nullptr), STG_E_INVALIDFUNCTION);
    // Writing past the end fills the gap with zeros.
    s->Seek(Li(8), STREAM_SEEK_SET, nullptr);
    // Seeking beyond the end is allowed and adds nothing by itself. This write at 8 fills bytes 6
    // and 7 with zeros and makes the size 9.
    s->Write("Z", 1, nullptr);
    ULARGE_INTEGER size;
    s->GetSize(&size);
    EXPECT_EQ(size.QuadPart, 9u);
    std::vector<BYTE> bytes;
    ASSERT_EQ(qn::GetMemoryStreamBytes(s.Get(), &bytes), S_OK);
    EXPECT_EQ(bytes, (std::vector<BYTE>{'X', 'b', 'c', 'd', 'e', 'f', 0, 0, 'Z'}));
    ULARGE_INTEGER huge;
    huge.QuadPart = ~0ull;
    EXPECT_EQ(s->SetSize(huge), STG_E_MEDIUMFULL);
}

TEST(MemoryStream, CopyToMovesTheRestOfTheStream) {
    const char data[] = "0123456789";
    ComPtr<IStream> src, dst;
    ASSERT_EQ(qn::CreateMemoryStreamOn(data, 10, &src), S_OK);
    ASSERT_EQ(qn::CreateMemoryStream(&dst), S_OK);
    src->Seek(Li(3), STREAM_SEEK_SET, nullptr);
    ULARGE_INTEGER cb, r, w;
    // More than is left: from position 3 of 10 bytes only 7 remain, and CopyTo still succeeds,
    // reporting 7 read and 7 written.
    cb.QuadPart = 100;
    ASSERT_EQ(src->CopyTo(dst.Get(), cb, &r, &w), S_OK);
    EXPECT_EQ(r.QuadPart, 7u);
    EXPECT_EQ(w.QuadPart, 7u);
    std::vector<BYTE> bytes;
    qn::GetMemoryStreamBytes(dst.Get(), &bytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "3456789");
}

}  // namespace
