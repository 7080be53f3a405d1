// The POSIX stand-in keeps GetComputerNameA's contract around the kernel's node name.
#include <windows.h>

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
// Reads the name through procfs, not uname, so the expected value does not come from the call the
// implementation makes. If the file cannot be opened, the result is empty.
std::string kernel_node_name()
{
    std::ifstream file("/proc/sys/kernel/hostname");
    std::string name;
    std::getline(file, name);
    return name;
}

struct Answer
{
    BOOL result;
    DWORD size;
    std::string buffer;
};

Answer query_with_capacity(DWORD capacity)
{
    // The filler shows which bytes the call left alone.
    std::vector<char> buffer(capacity, '#');
    DWORD size = capacity;
    const BOOL result = GetComputerNameA(buffer.data(), &size);
    return {result, size, std::string(buffer.begin(), buffer.end())};
}
} // namespace

TEST(GetComputerNameA, GivesTheKernelNodeNameWithItsTerminatingZero)
{
    const std::string name = kernel_node_name();
    ASSERT_FALSE(name.empty());
    const Answer answer = query_with_capacity(255);
    EXPECT_NE(answer.result, 0);
    EXPECT_EQ(answer.size, name.size());
    // Appending '\0' as a character lengthens the string by one, so the terminating zero is
    // compared too.
    EXPECT_EQ(answer.buffer.substr(0, name.size() + 1), name + '\0');
}

TEST(GetComputerNameA, SucceedsWhenNameAndZeroFitExactly)
{
    const std::string name = kernel_node_name();
    // A four-letter name gets capacity 5: 4 + 1 > 5 is false, so the call succeeds and reports 4.
    const Answer answer = query_with_capacity(static_cast<DWORD>(name.size() + 1));
    EXPECT_NE(answer.result, 0);
    EXPECT_EQ(answer.size, name.size());
    EXPECT_EQ(answer.buffer, name + '\0');
}

TEST(GetComputerNameA, FailsOneByteShortAndReportsTheSizeNeeded)
{
    const std::string name = kernel_node_name();
    // For a four-letter name the capacities are 0 and 4, both under the 5 bytes needed, so the
    // size becomes 5 and the filler stays.
    for (const DWORD capacity : {DWORD{0}, static_cast<DWORD>(name.size())})
    {
        const Answer answer = query_with_capacity(capacity);
        EXPECT_EQ(answer.result, 0) << "capacity " << capacity;
        EXPECT_EQ(answer.size, name.size() + 1) << "capacity " << capacity;
        EXPECT_EQ(answer.buffer, std::string(capacity, '#')) << "capacity " << capacity;
    }
}
