#include "src/historian/backend/archive_format.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

TEST(ArchiveFormatTest, EveryTypeReadsBackFromItsName) {
  for (const ValueType type : kValueTypes) {
    SCOPED_TRACE(std::string(ValueTypeName(type)));
    EXPECT_EQ(ValueTypeFromStoredName(ValueTypeName(type)), type);
    EXPECT_EQ(ValueTypeFromName(ValueTypeName(type)), type);
  }
  EXPECT_EQ(ValueTypeName(ValueType::kDateTime), "datetime");
}

TEST(ArchiveFormatTest, StoredNamesAreExactAndTypedNamesIgnoreCase) {
  EXPECT_EQ(ValueTypeFromStoredName("Float"), std::nullopt);
  EXPECT_EQ(ValueTypeFromStoredName("float "), std::nullopt);
  EXPECT_EQ(ValueTypeFromName("DateTime"), ValueType::kDateTime);
  EXPECT_EQ(ValueTypeFromName("INT16"), ValueType::kInt16);
  EXPECT_EQ(ValueTypeFromName("int"), std::nullopt);
  EXPECT_EQ(ValueTypeFromName(""), std::nullopt);
}

TEST(ArchiveFormatTest, ListsNameEveryType) {
  EXPECT_EQ(ValueTypeList(), "float, double, int16, int32, int64, bool, text, datetime");
  EXPECT_EQ(ValueTypeList(" and "), "float, double, int16, int32, int64, bool, text and datetime");
}

// The schema's CHECK must allow exactly the names the readers know.
TEST(ArchiveFormatTest, SchemaAllowsExactlyTheTypeNames) {
  std::string allowed;
  for (const ValueType type : kValueTypes) {
    allowed += (allowed.empty() ? "('" : ",'") + std::string(ValueTypeName(type)) + "'";
  }
  allowed += "))";
  EXPECT_NE(std::string(kArchiveSchemaSql).find("value_type IN\n              " + allowed),
            std::string::npos)
      << allowed;
  EXPECT_NE(std::string(kArchiveSchemaSql)
                .find("PRAGMA user_version = " + std::to_string(kArchiveFormatVersion) + ";"),
            std::string::npos);
  EXPECT_NE(std::string(kArchiveSchemaSql).find("DEFAULT '" + std::string(kGoodQuality) + "'"),
            std::string::npos);
}

}  // namespace
}  // namespace quorvel
