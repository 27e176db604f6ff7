#include "src/historian/backend/backend.h"

#include <utility>

#include "src/historian/scheme_router.h"
#include "src/text/ascii_case.h"

namespace quorvel {

void AddBackends(ProviderRegistry& providers, BackendTable backends, Env& env) {
  for (const Backend& backend : backends) {
    if (backend.archive_reader && !backend.archive_schemes.empty()) {
      const ProviderOpener reader = backend.archive_reader(env);
      for (const std::string_view scheme : backend.archive_schemes) {
        providers.AddUriScheme(scheme, reader);
      }
    }
    if (backend.source_reader) {
      for (const std::string_view scheme : backend.source_schemes) {
        providers.AddSourceScheme(scheme, backend.source_reader(env, scheme));
      }
    }
    for (const RefusedForm& form : backend.refused_forms) providers.AddRefusedForm(form);
    if (backend.file_reader) {
      providers.SetFileProvider(backend.file_reader(env),
                                [&env](const std::string& path) { return env.PathExists(path); });
    }
  }
}

std::string LongServerAdvice(BackendTable backends, std::string_view server) {
  for (const bool any_server : {false, true}) {
    for (const Backend& backend : backends) {
      if (!backend.long_server_advice || backend.advises_any_server != any_server) continue;
      std::optional<std::string> advice = backend.long_server_advice(server);
      if (advice) return std::move(*advice);
    }
  }
  return "";
}

namespace {

// The backend whose source schemes hold the scheme of `server`, else the
// first of `backends` that `has` holds for; nullptr when none.
template <class Has>
const Backend* SourceBackendOf(BackendTable backends, std::string_view server, Has&& has) {
  if (const std::optional<std::string_view> scheme = ConnectionScheme(server)) {
    for (const Backend& backend : backends) {
      if (!has(backend)) continue;
      for (const std::string_view known : backend.source_schemes) {
        if (EqualsIgnoringAsciiCase(known, *scheme)) return &backend;
      }
    }
  }
  for (const Backend& backend : backends) {
    if (has(backend)) return &backend;
  }
  return nullptr;
}

}  // namespace

std::function<void(const std::string& file, std::string_view server)> SourceDescriptionChecker(
    BackendTable backends, Env& env) {
  return [backends, &env](const std::string& file, std::string_view server) {
    const Backend* backend = SourceBackendOf(
        backends, server, [](const Backend& b) { return bool(b.check_source_description); });
    if (backend != nullptr) backend->check_source_description(env, file);
  };
}

std::string HelpNotes(BackendTable backends) {
  std::string notes;
  for (const Backend& backend : backends) notes += backend.help_note;
  return notes;
}

const Backend* ServerArchiveBackendOf(BackendTable backends, std::string_view location) {
  for (const Backend& backend : backends) {
    if (backend.open_archive && IsUriOfScheme(backend.archive_schemes, location)) return &backend;
  }
  return nullptr;
}

const Backend* FileArchiveBackendOf(BackendTable backends) {
  for (const Backend& backend : backends) {
    if (backend.file_reader && backend.open_archive) return &backend;
  }
  return nullptr;
}

bool IsSourceForm(BackendTable backends, std::string_view connection) {
  const std::optional<std::string_view> scheme = ConnectionScheme(connection);
  if (!scheme) return false;
  for (const Backend& backend : backends) {
    for (const SourceForm& form : backend.source_forms) {
      for (const std::string_view known : form.schemes) {
        if (EqualsIgnoringAsciiCase(known, *scheme)) return true;
      }
    }
  }
  return false;
}

std::string SourceFormNames(BackendTable backends) {
  std::vector<std::string_view> names;
  for (const Backend& backend : backends) {
    for (const SourceForm& form : backend.source_forms) names.push_back(form.name);
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text;
}

const Backend* SourceSummaryBackendOf(BackendTable backends, std::string_view location) {
  return SourceBackendOf(backends, location,
                         [](const Backend& b) { return bool(b.summarize_source); });
}

}  // namespace quorvel
