#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "src/historian/backend/testing/fake_provider.h"
#include "src/historian/file_archive/archive_provider.h"
#include "src/historian/file_archive/testing/archive_builder.h"
#include "src/platform/error.h"
#include "src/platform/testing/error_of.h"
#include "src/platform/testing/fake_env.h"
#include "src/platform/testing/temp_dir.h"
#include "src/time/testing/archive_time.h"

namespace quorvel {

using test_support::ArchiveBuilder;
using test_support::TempDir;
using test_support::UtcMicros;

// An archive file in a temp directory, opened through the real opener with
// a FakeEnv for the host's daylight-saving rule (none unless a test sets
// one) and a short lock timeout.
class ArchiveTest : public ::testing::Test {
 protected:
  ArchiveTest() { options_.busy_timeout_ms = 100; }

  std::string path() const { return dir_ / "plant.qva"; }

  std::unique_ptr<ProviderSession> Open(const std::string& user = "",
                                        const std::string& password = "") {
    return MakeArchiveOpener(env_, options_)(ConnectionTarget{path(), user, password});
  }

  // The description of the Error that opening `data_source` throws, or ""
  // when it opens.
  std::string OpenError(const std::string& data_source, const std::string& user = "",
                        const std::string& password = "") {
    return test_support::ErrorOf(
        [&] {
          MakeArchiveOpener(env_, options_)(ConnectionTarget{data_source, user, password});
        },
        "");
  }

  // The rows of "SELECT <columns> FROM ihRawData WHERE <conditions>", each
  // described by ReadAllRows.
  static std::vector<std::string> Query(ProviderSession& session, const std::string& conditions,
                                        const std::string& columns = "TimeStamp, Value, Quality") {
    std::unique_ptr<Recordset> rows =
        session.Execute("SELECT " + columns + " FROM ihRawData WHERE " + conditions);
    return ReadAllRows(*rows);
  }

  TempDir dir_;
  FakeEnv env_;
  ArchiveOptions options_;
};

}  // namespace quorvel
