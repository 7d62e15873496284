#include <gtest/gtest.h>

#include <cstring>

#include "extract/context.h"

namespace {

// The record's layout runs from +0x00 to +0x103: the fixed part and the launcher's own part.
constexpr size_t kRecordSize = 0x104;
static_assert(sizeof(StubContext) >= kRecordSize);

// Copied during static initialisation, before any test writes the record.
struct Snapshot {
    unsigned char bytes[kRecordSize];
    Snapshot() { std::memcpy(bytes, &stubContext, sizeof bytes); }
} const atStart;

TEST(Context, RecordIsZeroWhenTheProcessStarts) {
    for (size_t i = 0; i < kRecordSize; ++i) EXPECT_EQ(atStart.bytes[i], 0) << "offset " << i;
}

}  // namespace
