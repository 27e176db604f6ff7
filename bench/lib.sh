# Shared by the benchmark scripts (sourced, not run).

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

write_settings() {  # DIR ARCHIVE TAGS...
  local dir=$1 arch=$2
  shift 2
  mkdir -p "$dir/export"
  {
    printf '[General]\r\noutputDir=export\r\n[Historian]\r\nserver=%s\r\n' "$arch"
    printf 'samplingMode=RawByTime\r\n[Tags]\r\nnumberOfTags=%d\r\n' "$#"
    local i=0
    for t in "$@"; do i=$((i + 1)); printf '%d Tag=%s\r\n' "$i" "$t"; done
  } > "$dir/settings.ini"
}

# Peak resident memory of a run, and the same without the archive's pages
# that SQLite maps from the file (RssFile: they belong to the page cache and
# are given back under pressure). Usage: peak DIR COMMAND...
peak() {
  local dir=$1
  shift
  (cd "$dir" && exec "$@") >/dev/null 2>&1 &
  local pid=$! rss=0 anon=0 line
  while kill -0 "$pid" 2>/dev/null; do
    if [ -r "/proc/$pid/status" ]; then
      while read -r line; do
        case $line in
          VmHWM:*) set -- $line; [ "$2" -gt "$rss" ] && rss=$2 ;;
          RssAnon:*) set -- $line; [ "$2" -gt "$anon" ] && anon=$2 ;;
        esac
      done < "/proc/$pid/status" 2>/dev/null || true
    fi
    sleep 0.01
  done
  wait "$pid" || true
  echo "$rss KiB resident, $anon KiB without the mapped archive pages"
}
