#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/provider.h"
#include "src/historian/recordset.h"

namespace quorvel {

// The historian connection, shaped like the record-set API the exporter was
// written for: set the connection string, Open, run queries, Close.
//
// Open parses the connection string by the OLE DB rules, requires
// Provider=ihOLEDB.iHistorian.1 and hands Data Source, User Id and Password
// to the provider opener. Every failure throws Error with a description that
// never holds the password or the connection string; a provider's error
// that quotes the Data Source shows its passwords as "****".
class Connection {
 public:
  // `warn` takes what the provider reports while it opens (a wait for a
  // server that is starting up) for the run's log; it may be empty.
  explicit Connection(ProviderOpener opener, std::function<void(const std::string&)> warn = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The string is kept only until Open, then wiped from memory.
  void SetConnectionString(std::string connection_string);
  // How Open lets the provider wait (see ConnectWait); its defaults until set.
  void SetConnectWait(ConnectWait wait) { wait_ = wait; }
  // Handed to the provider at Open (ConnectionTarget::answer_wait_seconds).
  void SetAnswerWait(int seconds) { answer_wait_seconds_ = seconds; }
  void Open();
  bool IsOpen() const;
  // REQUIRES: IsOpen(). The recordset must not outlive the connection.
  std::unique_ptr<Recordset> Execute(std::string_view query);
  // As Execute, with the query that will run next as a hint (see
  // ProviderSession::ExecuteThen).
  std::unique_ptr<Recordset> ExecuteThen(std::string_view query, std::string_view next);
  // REQUIRES: IsOpen(). See ProviderSession::SetupWarnings.
  std::vector<std::string> SetupWarnings();
  // REQUIRES: IsOpen(). See ProviderSession::SetupReport.
  std::vector<std::string> SetupReport();
  // Idempotent.
  void Close();

 private:
  ProviderOpener opener_;
  std::function<void(const std::string&)> warn_;
  std::string connection_string_;
  ConnectWait wait_;
  int answer_wait_seconds_ = 0;
  std::unique_ptr<ProviderSession> session_;
};

}  // namespace quorvel
