#include "src/historian/connection.h"

#include <utility>

#include "src/historian/connection_string.h"
#include "src/historian/data_source_mask.h"
#include "src/platform/error.h"
#include "src/text/ascii_case.h"
#include "src/text/secure_wipe.h"

namespace quorvel {
namespace {

void CheckProvider(const ConnectionProperties& properties) {
  const std::string* provider = properties.Find("Provider");
  if (provider == nullptr) {
    throw Error("the historian connection string names no Provider; expected " +
                std::string(kHistorianProvider));
  }
  if (!EqualsIgnoringAsciiCase(*provider, kHistorianProvider)) {
    throw Error("the historian connection string names the provider '" + *provider +
                "'; expected " + std::string(kHistorianProvider));
  }
}

void CopyProperty(const ConnectionProperties& properties, std::string_view keyword,
                  std::string& out) {
  const std::string* value = properties.Find(keyword);
  if (value != nullptr) out.assign(*value);
}

// Wipes the target's copies of the connection details however Open ends.
struct TargetWiper {
  ConnectionTarget& target;
  ~TargetWiper() {
    SecureWipe(target.data_source);
    SecureWipe(target.user_id);
    SecureWipe(target.password);
  }
};

}  // namespace

Connection::Connection(ProviderOpener opener, std::function<void(const std::string&)> warn)
    : opener_(std::move(opener)), warn_(std::move(warn)) {}

Connection::~Connection() {
  SecureWipe(connection_string_);
  try {
    Close();
  } catch (...) {
    // A destructor must not throw; callers that care call Close themselves.
  }
}

void Connection::SetConnectionString(std::string connection_string) {
  SecureWipe(connection_string_);
  connection_string_ = std::move(connection_string);
}

void Connection::Open() {
  if (session_ != nullptr) throw Error("the historian connection is already open");
  ConnectionTarget target;
  TargetWiper wiper{target};
  {
    ConnectionProperties properties;
    try {
      properties = ParseConnectionString(connection_string_);
    } catch (...) {
      SecureWipe(connection_string_);
      throw;
    }
    SecureWipe(connection_string_);
    CheckProvider(properties);
    CopyProperty(properties, "Data Source", target.data_source);
    CopyProperty(properties, "User Id", target.user_id);
    CopyProperty(properties, "Password", target.password);
  }
  if (!opener_) throw Error("the historian connection has no provider to open");
  target.warn = warn_;
  target.wait = wait_;
  target.answer_wait_seconds = answer_wait_seconds_;
  try {
    session_ = opener_(target);
  } catch (const Error& error) {
    // A provider may quote the Data Source (the path it could not open);
    // whatever it was, its passwords are not shown.
    const std::string masked = MaskDataSourceIn(error.description(), target.data_source);
    if (masked == error.description()) throw;
    throw Error(masked, error.number());
  }
  if (session_ == nullptr) throw Error("the historian provider returned no session");
}

bool Connection::IsOpen() const { return session_ != nullptr; }

std::unique_ptr<Recordset> Connection::Execute(std::string_view query) {
  if (session_ == nullptr) throw Error("the historian connection is not open");
  return session_->Execute(query);
}

std::unique_ptr<Recordset> Connection::ExecuteThen(std::string_view query, std::string_view next) {
  if (session_ == nullptr) throw Error("the historian connection is not open");
  return session_->ExecuteThen(query, next);
}

std::vector<std::string> Connection::SetupWarnings() {
  if (session_ == nullptr) throw Error("the historian connection is not open");
  return session_->SetupWarnings();
}

std::vector<std::string> Connection::SetupReport() {
  if (session_ == nullptr) throw Error("the historian connection is not open");
  return session_->SetupReport();
}

void Connection::Close() {
  if (session_ == nullptr) return;
  std::unique_ptr<ProviderSession> session = std::move(session_);
  session->Close();
}

}  // namespace quorvel
