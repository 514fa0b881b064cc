// The plan file's fingerprint: the digest of every length around the block and padding edges
// (55 bytes still pad into one block, 56 need a second), checked against sha256sum: the
// wrapper hands the whole text to the library and writes every byte of its digest.
#include "host/run/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace host {
namespace {

TEST(Sha256, DigestsAtTheBlockEdgesMatchTheStandardTool) {
    const struct {
        std::size_t length;
        const char* digest;
    } cases[] = {
        {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {3, "9834876dcfb05cb167a5c24953eba58c4ac89b1adf57f28f2f9d09af107ee8f0"},
        {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {119, "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {120, "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        {200, "c2a908d98f5df987ade41b5fce213067efbcc21ef2240212a41e54b5e7c28ae5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sha256_hex(std::string(c.length, 'a')), c.digest) << c.length << " bytes";
}

}  // namespace
}  // namespace host
