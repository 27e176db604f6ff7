#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/provider.h"

namespace quorvel {

// A form of connection text that names no archive (an ODBC connection
// string, libpq's keyword=value pairs): a Data Source of the form is
// refused with "the historian connection 'TEXT' REASON", TEXT masked. A
// form that `yields_to_file` is refused only when no file of that name
// exists: an existing file is always an archive file.
struct RefusedForm {
  bool (*matches)(std::string_view data_source) = nullptr;
  std::string_view reason;
  bool yields_to_file = false;
};

// Picks the provider of a connection from the form of its Data Source: a
// URI whose scheme is registered ("postgresql://...") goes to that scheme's
// provider, a Data Source of a refused form is refused, every other Data
// Source is the path of an archive file and goes to the file provider.
// Schemes are compared without regard to ASCII case, as URIs are; the
// provider is handed the target as it came.
class ProviderRegistry {
 public:
  // Data Sources of the form `scheme://...` open with `opener`. A scheme
  // given twice keeps the later opener.
  void AddUriScheme(std::string_view scheme, ProviderOpener opener);
  // Targets with a source description (a plant's own tables) whose Data
  // Source is of the form `scheme://...` (for "odbc", `odbc:...`) open
  // with `opener`; the schemes
  // of AddUriScheme are not asked for them, nor are those of this one for
  // targets without a description.
  void AddSourceScheme(std::string_view scheme, ProviderOpener opener);
  // Every Data Source that is not a URI of a registered scheme;
  // `file_exists` says whether a path names an existing file (empty: none
  // does).
  void SetFileProvider(ProviderOpener opener,
                       std::function<bool(const std::string&)> file_exists = {});

  // Data Sources of `form` that no scheme claims are refused: those that
  // never yield to a file first, each kind in the order added.
  void AddRefusedForm(const RefusedForm& form);

  // An opener that hands each target to its provider. It holds copies of
  // the openers, so the registry may go first.
  ProviderOpener Opener() const;

 private:
  struct Scheme {
    std::string name;
    ProviderOpener opener;
  };
  static void Add(std::vector<Scheme>& schemes, std::string_view scheme, ProviderOpener opener);

  std::vector<Scheme> schemes_;
  std::vector<Scheme> source_schemes_;
  std::vector<RefusedForm> refused_forms_;
  ProviderOpener file_provider_;
  std::function<bool(const std::string&)> file_exists_;
};

// An opener for a kind of historian this build cannot open: Open fails with
// "the historian connection names <what>, which this Quorvel cannot open".
// The description never holds the Data Source, which may carry a login.
ProviderOpener UnavailableProvider(std::string what);

}  // namespace quorvel
