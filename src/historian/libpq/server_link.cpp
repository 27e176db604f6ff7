/*
 * Keeps the count of unread statements in step with the connection's pipeline. Send adds one
 * statement with a sync point of its own, FinishStatement reads up to one sync point and takes one
 * off, and pipeline mode ends at zero. Abandon and MakeReady drain what is left before another
 * pass.
 */
#include "src/historian/libpq/server_link.h"

#include <libpq-fe.h>

namespace quorvel::postgres {

void ServerLink::Send(const char* statement, std::span<const Param> params) {
  if (!connection->InPipelineMode()) connection->EnterPipelineMode();
  connection->SendPrepared(statement, params);
  connection->SendSync();
  ++statements_in_flight;
}

void ServerLink::FinishStatement() {
  // The statement's results end with an empty one, then its sync point's.
  int empty_in_a_row = 0;
  for (;;) {
    const PgResult result = connection->NextResult();
    if (!result) {
      // Two empty results in a row mean that no sync point is coming, and the loop would otherwise
      // never end.
      if (++empty_in_a_row == 2) connection->Throw("the server's answers ended early");
      continue;
    }
    empty_in_a_row = 0;
    if (PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC) break;
  }
  if (--statements_in_flight == 0) connection->ExitPipelineMode();
}

void ServerLink::Abandon(bool cancel) noexcept {
  ahead.reset();
  if (cancel && statements_in_flight > 0) connection->Cancel();
  try {
    while (statements_in_flight > 0) FinishStatement();
  } catch (...) {
    // A broken connection: nothing more comes.
  }
  // Still above zero when a read threw; the next Send must count from nothing.
  statements_in_flight = 0;
  PGconn* const pg = connection->get();
  if (PQpipelineStatus(pg) != PQ_PIPELINE_OFF) PQexitPipelineMode(pg);
}

void ServerLink::MakeReady() {
  if (statements_in_flight > 0 || ahead) Abandon(true);
  // Nothing else runs in a failed transaction.
  if (PQtransactionStatus(connection->get()) == PQTRANS_INERROR) connection->Execute("ROLLBACK");
}

std::shared_ptr<ServerLink> LinkWithAhead(const backend::LinkPool<ServerLink>& links,
                                          std::string_view tag_name, const SampleRequest& request) {
  for (const std::shared_ptr<ServerLink>& link : links) {
    // A higher count, say 3 in flight against 2 ahead, means an earlier statement is still unread
    // in front.
    if (!link->busy && link->ahead && link->statements_in_flight == link->ahead->statements &&
        link->ahead->request == request && link->ahead->tag_name == tag_name) {
      return link;
    }
  }
  return nullptr;
}

}  // namespace quorvel::postgres
