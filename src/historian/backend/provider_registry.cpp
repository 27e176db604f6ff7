#include "src/historian/backend/provider_registry.h"

#include <memory>
#include <optional>
#include <utility>

#include "src/historian/data_source_mask.h"
#include "src/historian/scheme_router.h"
#include "src/platform/error.h"
#include "src/text/ascii_case.h"

namespace quorvel {
namespace {

// Throws the refusal of the first of `forms` (of those that yield to a
// file or of the others) that `data_source` is of.
void RefuseForms(const std::vector<RefusedForm>& forms, const std::string& data_source,
                 bool yielding_to_file) {
  for (const RefusedForm& form : forms) {
    if (form.yields_to_file == yielding_to_file && form.matches(data_source)) {
      throw Error("the historian connection '" + MaskDataSource(data_source) + "' " +
                  std::string(form.reason));
    }
  }
}

}  // namespace

void ProviderRegistry::Add(std::vector<Scheme>& schemes, std::string_view scheme,
                           ProviderOpener opener) {
  for (Scheme& known : schemes) {
    if (EqualsIgnoringAsciiCase(known.name, scheme)) {
      known.opener = std::move(opener);
      return;
    }
  }
  schemes.push_back({std::string(scheme), std::move(opener)});
}

void ProviderRegistry::AddUriScheme(std::string_view scheme, ProviderOpener opener) {
  Add(schemes_, scheme, std::move(opener));
}

void ProviderRegistry::AddSourceScheme(std::string_view scheme, ProviderOpener opener) {
  Add(source_schemes_, scheme, std::move(opener));
}

void ProviderRegistry::SetFileProvider(ProviderOpener opener,
                                       std::function<bool(const std::string&)> file_exists) {
  file_provider_ = std::move(opener);
  file_exists_ = std::move(file_exists);
}

void ProviderRegistry::AddRefusedForm(const RefusedForm& form) { refused_forms_.push_back(form); }

ProviderOpener ProviderRegistry::Opener() const {
  return
      [schemes = schemes_, source_schemes = source_schemes_, refused_forms = refused_forms_,
       file_provider = file_provider_, file_exists = file_exists_](const ConnectionTarget& target) {
        const std::optional<std::string_view> scheme = ConnectionScheme(target.data_source);
        if (!target.source.empty()) {
          if (scheme) {
            for (const Scheme& known : source_schemes) {
              if (EqualsIgnoringAsciiCase(known.name, *scheme)) return known.opener(target);
            }
          }
          std::string accepted;
          for (const Scheme& known : source_schemes) {
            if (!accepted.empty()) accepted += ", ";
            accepted += SchemeForm(known.name);
          }
          throw Error("source " + target.source +
                      ": the tables a source description names are read from a database server, "
                      "and server names none; accepted: " +
                      (accepted.empty() ? std::string("none in this Quorvel") : accepted));
        }
        if (scheme) {
          for (const Scheme& known : schemes) {
            if (EqualsIgnoringAsciiCase(known.name, *scheme)) return known.opener(target);
          }
        }
        RefuseForms(refused_forms, target.data_source, false);
        if (!file_exists || !file_exists(target.data_source)) {
          RefuseForms(refused_forms, target.data_source, true);
        }
        if (!file_provider)
          throw Error("the historian connection has no provider for archive files");
        return file_provider(target);
      };
}

ProviderOpener UnavailableProvider(std::string what) {
  return [what = std::move(what)](const ConnectionTarget&) -> std::unique_ptr<ProviderSession> {
    throw Error("the historian connection names " + what + ", which this Quorvel cannot open");
  };
}

}  // namespace quorvel
