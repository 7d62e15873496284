#include <gtest/gtest.h>

#include <cstring>

#include "extract/context.h"

namespace {

// Copied during static initialisation, before any test writes the record.
struct Snapshot {
    unsigned char bytes[sizeof(StubContext)];
    Snapshot() { std::memcpy(bytes, &stubContext, sizeof bytes); }
} const atStart;

TEST(Context, RecordIsZeroWhenTheProcessStarts) {
    for (size_t i = 0; i < sizeof(StubContext); ++i) EXPECT_EQ(atStart.bytes[i], 0) << "offset " << i;
}

}  // namespace
