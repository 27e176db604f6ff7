#pragma once

// What a historian backend gives the two programs, in one registration:
// each backend folder exports one (`Backend NameBackend()`, in its
// name_backend.h), and the table of a build (src/backends.h) lists them.
// A backend left out of a build (QUORVEL_SERVER_ARCHIVE=OFF) registers from
// its folder's not_built/ unit instead: the same schemes, each refused with
// a message that says this build does not read it.
//
// Every field may be empty: a backend gives what it has. Connection texts
// are masked by MaskDataSource (historian/data_source_mask.h) for every
// backend alike, so that a text of no registered form is masked too.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/backend/archive_store.h"
#include "src/historian/backend/provider_registry.h"
#include "src/historian/backend/source_summary.h"
#include "src/historian/provider.h"
#include "src/platform/env.h"

namespace quorvel {

// A kind of connection to a plant's tables: the schemes of its texts
// (ConnectionScheme, historian/scheme_router.h) and how a message names it
// ("an odbc: connection string").
struct SourceForm {
  std::vector<std::string_view> schemes;
  std::string_view name;
};

struct Backend {
  // The exporter's readers. Archives named by a URI of `archive_schemes`
  // ("postgresql://..."), read by the opener `archive_reader` makes.
  std::vector<std::string_view> archive_schemes;
  std::function<ProviderOpener(Env&)> archive_reader;
  // A plant's own tables named by a connection of `source_schemes` (with a
  // source description), read by the opener `source_reader` makes for the
  // scheme.
  std::vector<std::string_view> source_schemes;
  std::function<ProviderOpener(Env&, std::string_view scheme)> source_reader;
  // Archive files: every Data Source that no scheme claims.
  std::function<ProviderOpener(Env&)> file_reader;
  // Forms of connection text that name no archive, which the exporter
  // refuses as a Data Source without a source description (before it
  // would take them for the path of an archive file).
  std::vector<RefusedForm> refused_forms;
  // The connections of a plant's tables that quorvel-archive info --source
  // takes, each as its messages name it.
  std::vector<SourceForm> source_forms;

  // How to name a connection too long for a setting, or nullopt when the
  // text is none of this backend's. A backend whose advice holds for every
  // text (`advises_any_server`) is asked after all others.
  std::function<std::optional<std::string>(std::string_view server)> long_server_advice;
  bool advises_any_server = false;
  // Checks a source description without the database (--check); throws
  // Error.
  std::function<void(Env&, const std::string& file)> check_source_description;
  // What --help adds about this backend ("" when nothing).
  std::string help_note;

  // quorvel-archive's writer of the archives of `archive_schemes` (of
  // files, for the backend with `file_reader`).
  std::function<std::unique_ptr<ArchiveStore>(Env&, const std::string& location)> create_archive;
  std::function<std::unique_ptr<ArchiveStore>(Env&, const std::string& location, ArchiveAccess)>
      open_archive;
  // What the plant's tables of a target hold (info --source).
  std::function<SourceSummary(Env&, const ConnectionTarget&, bool time_ranges)> summarize_source;
};

using BackendTable = std::span<const Backend>;

// The exporter's registry of every reader of `backends`.
void AddBackends(ProviderRegistry& providers, BackendTable backends, Env& env);

// The advice of the first backend that has one for `server` (those that
// advise any server last), "" when none has.
std::string LongServerAdvice(BackendTable backends, std::string_view server);

// The source description check of the backend whose source schemes hold
// the server's scheme, else of the first backend that has one; the check
// passes when none has.
std::function<void(const std::string& file, std::string_view server)> SourceDescriptionChecker(
    BackendTable backends, Env& env);

// The help notes of `backends`, in order.
std::string HelpNotes(BackendTable backends);

// The backend whose archive schemes hold the scheme of `location` and that
// writes archives, or nullptr (a file's path).
const Backend* ServerArchiveBackendOf(BackendTable backends, std::string_view location);
// The backend that writes archive files, or nullptr.
const Backend* FileArchiveBackendOf(BackendTable backends);
// Whether `connection` is of a source form of `backends`.
bool IsSourceForm(BackendTable backends, std::string_view connection);
// The names of the source forms of `backends`: "A, B or C" ("" when none).
std::string SourceFormNames(BackendTable backends);
// The backend that summarizes the samples `location` names as a source
// description tells: the one whose source schemes hold its scheme, else
// the first that summarizes any; nullptr when none does.
const Backend* SourceSummaryBackendOf(BackendTable backends, std::string_view location);

}  // namespace quorvel
