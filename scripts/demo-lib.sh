# Shared by demo.sh and demo-postgres.sh (sourced, not run).

# Writes DEMO/quorvel.ini for the archive SERVER, with the tags whose names
# come on standard input, one a line, and a bias that makes the export's
# days this host's days (shown time is UTC minus the bias).
write_demo_settings() {
  local demo=$1 server=$2
  local offset sign minutes bias
  offset=$(date +%z)                       # +hhmm or -hhmm
  sign=${offset:0:1}
  minutes=$((10#${offset:1:2} * 60 + 10#${offset:3:2}))
  [ "$sign" = "+" ] && bias=$((-minutes)) || bias=$minutes
  {
    printf '[General]\r\noutputDir=export\r\n\r\n'
    printf '[Historian]\r\nserver=%s\r\ntimezone=%s\r\ndaylightsavingtime=false\r\n' "$server" "$bias"
    printf '\r\n'
    printf '[Tags]\r\n'
    local i=0 name
    while IFS= read -r name; do
      i=$((i + 1))
      printf '%d Tag=%s\r\n' "$i" "$name"
    done
    printf 'numberOfTags=%d\r\n' "$i"
  } > "$demo/quorvel.ini"
}

# Runs quorvel without arguments in DEMO, as a nightly run would, and tells
# where the log and the files are, how many rows were written and how the
# run ended; returns quorvel's exit status.
run_demo_export() {
  local demo=$1 quorvel=$2
  local status=0 files rows=0
  (cd "$demo" && "$quorvel") || status=$?
  files=$(find "$demo/export" -maxdepth 1 -name '*.csv' 2>/dev/null | wc -l)
  if [ "$files" -gt 0 ]; then
    rows=$(cat "$demo/export"/*.csv | grep -vc '^tagName, TimeStamp, Value, Quality' || true)
  fi
  echo "log:          $demo/quorvel.log"
  echo "export files: $demo/export ($files files, $rows rows)"
  echo "last line:    $(tail -n 1 "$demo/quorvel.log" | tr -d '\r')"
  echo "exit status:  $status"
  return "$status"
}
