// The symbol file writer on its own: a list of several chunks written whole over a longer file,
// and its answer where the file cannot be made.
#include "symbol_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "label_list.h"

namespace kestrolm {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class WriteSymbolFile : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = std::filesystem::temp_directory_path() /
                 ("kestrolm-writer-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }
  std::filesystem::path directory_;
};

TEST_F(WriteSymbolFile, ReplacesALongerFileWithExactlyTheList) {
  LabelList list;
  std::string expected;
  ASSERT_TRUE(list.append(kHeaderLine));
  expected += "[labels]\r\n";
  for (int i = 0; i < 5000; ++i) {
    const std::string label = "Label_" + std::to_string(i);
    ASSERT_TRUE(list.append("80:8000 " + label + "\n"));
    expected += "80:8000 " + label + "\r\n";
  }
  const std::filesystem::path path = directory_ / "out.sym";
  {
    std::ofstream old(path, std::ios::binary);
    old << std::string(expected.size() * 2, 'Z');
  }
  EXPECT_EQ(write_symbol_file(path.string().c_str(), list), SymbolFileStatus::Written);
  EXPECT_EQ(read_file(path), expected);
}

// The writer's answer where the file cannot be made; every other path and device is a row of the
// end-to-end tables, which run the program.
TEST_F(WriteSymbolFile, SaysWhereTheFileCannotBeMade) {
  LabelList list;
  ASSERT_TRUE(list.append(kHeaderLine));
  ASSERT_TRUE(list.append("80:8000 Reset\n"));
  EXPECT_EQ(write_symbol_file((directory_ / "missing" / "out.sym").string().c_str(), list),
            SymbolFileStatus::CannotCreate);
  EXPECT_FALSE(std::filesystem::exists(directory_ / "missing"));
}

}  // namespace
}  // namespace kestrolm
