#include "tools/archive/commands/command_table.h"

#include "tools/archive/commands/commands.h"

namespace quorvel {
namespace {

constexpr std::string_view kOverview =
    "Manages the archives of the historian that quorvel exports from. ARCHIVE is\n"
    "the path of an archive file, or a postgresql:// (or postgres://) URI of a\n"
    "database on a PostgreSQL server; the server's password comes from libpq's\n"
    "password file or service file, never from the command line.\n";

const OptionSpec kVerbose{"--verbose", "", "print what was done, with the rate, on standard error",
                          false, "-v"};
const OptionSpec kReplace{"--replace", "",
                          "overwrite samples stored already at the same tag and time"};

CommandTable MakeCommands() {
  return {
      kProgramName,
      kOverview,
      {
          {"create",
           RunCreate,
           "ARCHIVE",
           "make a new, empty archive",
           "Makes a new, empty archive file of format version 1. An existing file of that name is "
           "never overwritten: the command fails instead. For a postgresql:// URI, makes the "
           "archive's schema in that database, which must exist and have the UTF8 encoding, and "
           "its reader role; a database that holds an archive already is refused.",
           1,
           1,
           {}},
          {"add-tag",
           RunAddTag,
           "ARCHIVE NAME TYPE",
           "add a tag",
           "Adds a tag. TYPE is one of float, double, int16, int32, int64, bool, text, datetime. "
           "Tag names are compared without regard to case, and one that is taken is refused.",
           3,
           3,
           {{"--description", "TEXT", "a description of the tag"}}},
          {"import",
           RunImport,
           "ARCHIVE FILE...",
           "import samples from CSV files",
           "Imports samples from CSV files, each in one transaction: a file with bad lines is "
           "refused whole, naming up to 20 of them, and leaves the archive as it was; the other "
           "files are still imported. The first line tells the form of a file (blanks around the "
           "names do not matter):\n"
           "\n"
           "  tagName, TimeStamp, Value, Quality\n"
           "    a Quorvel export file, always separated by commas. Times are shown times, turned "
           "into UTC with --timezone and --daylight-saving (in the hour the clock repeats, the "
           "order "
           "of the rows tells its two instants apart). Values are numbers, text in double quotes, "
           "#TRUE#, #FALSE#, "
           "date-times between number signs, or #NULL# or nothing for a sample without value; "
           "#ERROR n# cannot be imported.\n"
           "  tag,time,value  or  tag,time,value,quality\n"
           "    a plain CSV file (with --delimiter another separator) with ISO 8601 times "
           "(2024-03-01T00:00:05Z, with or without a fraction, or with an offset such as +01:00; "
           "without a zone a time is UTC, or shown time with --timezone and --daylight-saving). An "
           "empty value or #NULL# (unquoted) is a sample without "
           "value; bool values are true, false, 1 or 0.\n"
           "\n"
           "Every tag must exist and each value must fit its tag's type. A sample stored already "
           "at "
           "the same tag and time refuses the file unless --replace is given.",
           2,
           -1,
           {kReplace,
            {"--timezone", "MINUTES",
             "the bias the export used: shown time = UTC - bias, for the times of export files and "
             "plain times without a zone (default 0, -60 for a zone one hour east of UTC)"},
            {"--daylight-saving", "",
             "the export used daylightsavingtime=true: shown times have the host zone's (TZ) "
             "daylight-saving hour added where it applies"},
            {"--delimiter", "CHAR",
             "for plain files: the character between fields, such as ';' or tab (default ',')"},
            {"--decimal-comma", "", "for plain files: numbers have a comma as decimal separator"},
            kVerbose}},
          {"generate",
           RunGenerate,
           "ARCHIVE",
           "generate synthetic plant data",
           "Fills the archive with realistic synthetic plant data, the same for the same options: "
           "analog measurements with noise, drift and setpoint steps, valve positions within "
           "0..100, run states, totalisers that only rise, a status text, with occasional gaps "
           "and Bad qualities. It creates the tags it needs, named like plant instruments "
           "(FIC101.PV, PCV102.POS, M104.RUN, ...), "
           "or adds to existing tags of the same names and types.\n"
           "\n"
           "TIME is an ISO 8601 time (2024-03-01T00:00:00Z), or now or today (00:00 UTC) with an "
           "optional offset: now-4d, today-2d, now+90m (units s, m, h, d, w). Samples fall on "
           "whole "
           "multiples of the interval from --from to --to, both included.",
           1,
           1,
           {{"--tags", "N", "how many tags to generate", true},
            {"--from", "TIME", "the start of the period", true},
            {"--to", "TIME", "the end of the period", true},
            {"--interval", "SECONDS", "the time between samples of a tag (fractions allowed)",
             true},
            {"--seed", "S", "the seed of the random data (default 1)"},
            {"--types", "LIST",
             "comma-separated kinds repeated over the tags: float, double, int16, int32, int64, "
             "bool, text, datetime or valve (default: mostly float analogs, with valves, bools, "
             "an int64 totaliser and a text status)"},
            {"--replace", "", "overwrite samples that existing tags hold in the period"},
            kVerbose}},
          {"add-user",
           RunAddUser,
           "ARCHIVE NAME",
           "add a login user",
           "Adds a login user. The password is read from standard input (its first line) or, on "
           "a terminal, asked twice without echo; it is never taken from the command line and "
           "stored only as a libsodium Argon2id hash. Once an archive has a user, opening it needs "
           "a user name and password.\n"
           "\n"
           "On a server, the user is a reader role: a login role that can only read the archive, "
           "with at most --connection-limit sessions at once; the server gets only the password's "
           "SCRAM-SHA-256 verifier. The command prints what the role may do, and what it can do "
           "that quorvel-archive does not control: connect to the server's other databases that "
           "grant that to PUBLIC (by default postgres and template1) and make temporary tables "
           "there. The man page gives the statements that stop it.",
           2,
           2,
           {{"--replace", "", "give an existing user a new password (and connection limit)"},
            {"--connection-limit", "N",
             "on a server: the most sessions the role may have at once, 1 to 10000 (default 128, "
             "above the 64 connections one export run may open)"}}},
          {"remove-user",
           RunRemoveUser,
           "ARCHIVE NAME",
           "remove a login user",
           "Removes a login user: of an archive file, a login user (without users, login is off: "
           "anyone who can read the file can open it); of a server archive, a reader role, which "
           "is dropped from the server.",
           2,
           2,
           {}},
          {"info",
           RunInfo,
           "ARCHIVE",
           "show what an archive holds",
           "Shows the format version, the number of tags and samples, the time range of the "
           "samples (UTC) and who may log in: an archive file's login users (their passwords are "
           "never shown, nor their hashes) or a server archive's reader roles.\n"
           "\n"
           "--format ini prints only the tags, as a [Tags] section (numberOfTags and one N Tag= "
           "line each) to paste into quorvel's settings file; --format csv prints them as CSV "
           "(name, type, samples, first, last, with a header line). A name a settings file cannot "
           "hold as it is (a line break, more than 254 bytes) is left out of the section and named "
           "on standard error, and the command exits 1.\n"
           "\n"
           "--source FILE reads a plant's own tables in place of an archive: ARCHIVE is then the "
           "postgresql:// URI of their database, an odbc: connection string or sqlite: and the "
           "path of a SQLite file, and FILE the source description that says how "
           "they hold their history (man quorvel-source). It shows the layout, the number of tags "
           "and, for each table the windows read without an index that starts with the tag and "
           "time columns, the CREATE INDEX statement a database administrator would run; with "
           "--tags one line per tag with its value type and first and last time; --format ini "
           "the [Tags] section. An influxdb:// or influxdbs:// URI reads the samples on an "
           "InfluxDB server the same way; --user NAME logs in as NAME, its password (or token) "
           "read from standard input or asked for at the terminal.",
           1,
           1,
           {{"--tags", "",
             "add one line per tag: type, sample count, first and last time, description"},
            {"--format", "FORMAT", "table (the default), ini or csv"},
            {"--source", "FILE", "read a plant's own tables as the source description FILE says"},
            {"--user", "NAME", "with --source on an InfluxDB server: log in as NAME"}}},
          {"upgrade",
           RunUpgrade,
           "ARCHIVE",
           "move an archive made by an earlier version on",
           "Moves a server archive made by an earlier quorvel-archive on to what this version "
           "makes: writers then serialise on a row that only the administrator can lock (before, "
           "on an advisory lock that any role of the database, a reader role too, can take and "
           "hold); large-object creation is taken from PUBLIC in the archive's database where the "
           "administrator is a superuser (otherwise a note gives the statement a superuser runs); "
           "reader roles without a connection limit get the default one, 128. Run it once every "
           "quorvel-archive that writes to the archive is of this version: earlier versions still "
           "take only the advisory lock. Running it again changes nothing. An archive file has "
           "nothing to upgrade.",
           1,
           1,
           {}},
      }};
}

}  // namespace

const CommandTable& ArchiveCommands() {
  static const CommandTable table = MakeCommands();
  return table;
}

}  // namespace quorvel
