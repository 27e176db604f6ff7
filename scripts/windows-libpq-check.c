/*
 * Checks the Windows builds of libpq and OpenSSL that scripts/build-windows.sh
 * makes: linked statically into this program, it logs in to a PostgreSQL
 * server and reads a row back, and says whether the session used TLS.
 *
 *   windows-libpq-check.exe CONNINFO plain|tls|untrusted
 *
 * The password comes from PGPASSWORD (never from the command line, which a
 * process list shows). `plain` and `tls` expect a session without and with
 * TLS; `untrusted` expects the login to fail on the server's certificate (a
 * root certificate that did not sign it). Exit status 0 when the outcome is
 * the expected one.
 * scripts/test-windows.sh runs it under Wine.
 */
#include <libpq-fe.h>
#include <stdio.h>
#include <string.h>

/* UTF-8 "Säule": text beyond ASCII must arrive as it was sent. */
static const char tag_name[] = "S\xc3\xa4ule";

static int fail(PGconn* connection, const char* what) {
  fprintf(stderr, "windows-libpq-check: %s: %s", what,
          connection ? PQerrorMessage(connection) : "out of memory\n");
  PQfinish(connection);
  return 1;
}

/* Sends the name as a bound parameter and reads it back with the server's
 * own view of whether this session is encrypted. */
static int read_back(PGconn* connection, int* server_says_tls) {
  const char* values[1] = {tag_name};
  PGresult* result = PQexecParams(connection,
                                  "SELECT $1::text, coalesce((SELECT ssl FROM pg_stat_ssl "
                                  "WHERE pid = pg_backend_pid()), false)::text",
                                  1, NULL, values, NULL, NULL, 0);
  if (PQresultStatus(result) != PGRES_TUPLES_OK || PQntuples(result) != 1) {
    fprintf(stderr, "windows-libpq-check: the query failed: %s", PQerrorMessage(connection));
    PQclear(result);
    return 0;
  }
  int same = strcmp(PQgetvalue(result, 0, 0), tag_name) == 0;
  if (!same)
    fprintf(stderr, "windows-libpq-check: sent %s, read back %s\n", tag_name,
            PQgetvalue(result, 0, 0));
  *server_says_tls = strcmp(PQgetvalue(result, 0, 1), "true") == 0;
  PQclear(result);
  return same;
}

int main(int argc, char** argv) {
  if (argc != 3 || (strcmp(argv[2], "plain") != 0 && strcmp(argv[2], "tls") != 0 &&
                    strcmp(argv[2], "untrusted") != 0)) {
    fprintf(stderr, "usage: windows-libpq-check CONNINFO plain|tls|untrusted\n");
    return 2;
  }
  const char* expected = argv[2];
  int want_untrusted = strcmp(expected, "untrusted") == 0;
  PGconn* connection = PQconnectdb(argv[1]);
  if (connection == NULL || PQstatus(connection) != CONNECTION_OK) {
    if (want_untrusted && connection != NULL &&
        strstr(PQerrorMessage(connection), "certificate verify failed") != NULL) {
      printf("windows-libpq-check: refused as expected: %s", PQerrorMessage(connection));
      PQfinish(connection);
      return 0;
    }
    return fail(connection, "cannot connect");
  }
  if (want_untrusted) {
    fprintf(stderr,
            "windows-libpq-check: logged in, but the server's certificate should have "
            "been refused\n");
    PQfinish(connection);
    return 1;
  }
  if (PQsetClientEncoding(connection, "UTF8") != 0)
    return fail(connection, "cannot set the client encoding");

  int server_says_tls = 0;
  if (!read_back(connection, &server_says_tls)) {
    PQfinish(connection);
    return 1;
  }
  int client_says_tls = PQsslInUse(connection);
  int want_tls = strcmp(expected, "tls") == 0;
  if (client_says_tls != want_tls || server_says_tls != want_tls) {
    fprintf(stderr, "windows-libpq-check: TLS in use: client %s, server %s, expected %s\n",
            client_says_tls ? "yes" : "no", server_says_tls ? "yes" : "no",
            want_tls ? "yes" : "no");
    PQfinish(connection);
    return 1;
  }
  const char* protocol = PQsslAttribute(connection, "protocol");
  printf("windows-libpq-check: server %d, %s, read back %s\n", PQserverVersion(connection),
         want_tls ? (protocol ? protocol : "TLS") : "no TLS", tag_name);
  PQfinish(connection);
  return 0;
}
