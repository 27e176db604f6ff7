#!/usr/bin/env bash
# The demo of scripts/demo.sh on a plant's own tables: sets up a machine,
# builds Quorvel, starts a throw-away local PostgreSQL server (a cluster of
# its own in a temporary directory, never one of the machine's), writes a
# month of the demo's 20 plant tags at one sample a minute into the
# partitioned tag-history tables a widely used SCADA platform keeps
# (sqlth_te, sqlth_partitions, one sqlt_data_1_YYYY_MM table a month), with
# plain SQL as that platform would, and runs quorvel without arguments in
# demo-tag-history/ with source=tag-history.ini, exactly as a nightly run
# would: it exports the two whole days before today, reading those tables
# in place. The server is stopped and its directory removed at the end,
# also when a step fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/demo-lib.sh"

"$root/scripts/install-deps.sh" postgresql-15 libpq-dev
build_demo_programs "$root"
start_demo_server "$root"
psql_as_admin -d postgres -c "CREATE DATABASE scada ENCODING 'UTF8' TEMPLATE template0"

server="postgresql://$QUORVEL_PG_USER@/scada?host=$QUORVEL_PG_HOST&port=$QUORVEL_PG_PORT"
demo="$root/demo-tag-history"
mkdir -p "$demo"
rm -rf "$demo/export"

# The demo's tag names, as quorvel-archive generate names them.
names=$(mktemp)
"$root/build/quorvel-archive" create "$names.qva"
"$root/build/quorvel-archive" generate "$names.qva" --tags 20 --from now-1h --to now \
  --interval 600 --seed 42
"$root/build/quorvel-archive" info "$names.qva" --format csv | tail -n +2 | cut -d, -f1 |
  tr -d '\r' > "$names"
rm -f "$names.qva"

# The platform's tables, and a month of samples up to now: floats with a
# daily wave and some noise, the quality good (192) but for one sample in
# 97, which is bad (0).
{
  cat <<'SQL'
CREATE TABLE sqlth_te (id serial PRIMARY KEY, tagpath varchar(255) NOT NULL, scid integer,
  datatype integer NOT NULL, querymode integer, created bigint NOT NULL, retired bigint);
CREATE TABLE sqlth_partitions (pname varchar(255), drvid integer, start_time bigint,
  end_time bigint, blocksize integer, flags integer);
SQL
  while IFS= read -r name; do
    printf "INSERT INTO sqlth_te (tagpath, scid, datatype, querymode, created) VALUES ('%s', 1, 1, 3, 0);\n" \
      "${name//\'/\'\'}"
  done < "$names"
  cat <<'SQL'
DO $$
DECLARE
  now_ms bigint := (extract(epoch FROM now()) * 1000)::bigint / 60000 * 60000;
  first_ms bigint := now_ms - 31 * 86400000::bigint;
  month timestamptz;
  name text;
  from_ms bigint;
  to_ms bigint;
BEGIN
  FOR month IN SELECT generate_series(date_trunc('month', to_timestamp(first_ms / 1000.0) AT TIME ZONE 'UTC'),
                                      date_trunc('month', to_timestamp(now_ms / 1000.0) AT TIME ZONE 'UTC'),
                                      interval '1 month') AT TIME ZONE 'UTC' LOOP
    name := 'sqlt_data_1_' || to_char(month AT TIME ZONE 'UTC', 'YYYY_MM');
    from_ms := (extract(epoch FROM month) * 1000)::bigint;
    to_ms := (extract(epoch FROM month + interval '1 month') * 1000)::bigint;
    EXECUTE format('CREATE TABLE %I (tagid integer, intvalue bigint, floatvalue double precision, '
                   'stringvalue varchar(255), datevalue timestamp, dataintegrity integer, '
                   't_stamp bigint, PRIMARY KEY (tagid, t_stamp))', name);
    INSERT INTO sqlth_partitions VALUES (name, 1, from_ms, to_ms, 86400000, 0);
    EXECUTE format('INSERT INTO %I (tagid, floatvalue, dataintegrity, t_stamp) '
                   'SELECT te.id, round((50 + 40 * sin(2 * pi() * (t %% 86400000) / 86400000.0 + te.id)'
                   ' + random())::numeric, 3), CASE WHEN (t / 60000 + te.id) %% 97 = 0 THEN 0 ELSE 192 END, t '
                   'FROM sqlth_te te, generate_series(greatest($1, $2), least($3, $4 - 1), 60000) t',
                   name) USING from_ms, first_ms, now_ms, to_ms;
  END LOOP;
END $$;
SQL
} | psql_as_admin -d scada

printf '[Samples]\r\nlayout = tag history\r\n' > "$demo/tag-history.ini"
write_demo_settings "$demo" "$server" < "$names"
rm -f "$names"
sed -i 's|^\(server=.*\)\r$|\1\r\nsource=tag-history.ini\r|' "$demo/quorvel.ini"
status=0
run_demo_export "$demo" "$root/build/quorvel" || status=$?
trap - EXIT
stop_server
echo "qualities:    the platform's numeric codes, as the tables hold them (192 good)"
echo "settings:     $demo/quorvel.ini names the demo's PostgreSQL server, which is now"
echo "              stopped and removed with its data: a quorvel run there cannot connect."
echo "              To start the demo again, run $root/scripts/demo-tag-history.sh"
exit "$status"
