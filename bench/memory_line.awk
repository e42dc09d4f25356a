# Reads the program's standard error and turns each "[stats] memory:" line (printed with
# --stats whenever the figures change) into one line of numbers:
#   held history bound saving sheets limit
# held: every share the line names, summed (KiB); history and saving: those shares (KiB,
# -1 when the line has none); bound: the history's bound from its note (KiB, -1 if none);
# sheets and limit: the saves under way and how many may be, from the saving share's
# note (-1 if none). A share is "name N.N MiB", perhaps with a note in parentheses;
# shares are apart by ", ". Other lines are passed over; a share that does not read
# makes the line print "bad".
# Used by bench/monkey.sh; tests/app/memory_line_test.cpp holds the app's line to it.
function kib(text) { return int(text * 1024 + 0.5) }
/^\[stats\] memory: / {
  text = substr($0, index($0, "memory: ") + 8)
  n = split(text, parts, ", ")
  held = 0; history = -1; bound = -1; saving = -1; sheets = -1; limit = -1; bad = 0
  for (i = 1; i <= n; i++) {
    part = parts[i]
    if (!match(part, /^[a-z][a-z ]* [0-9]+(\.[0-9]+)? MiB/)) { bad = 1; continue }
    head = substr(part, 1, RLENGTH)
    rest = substr(part, RLENGTH + 1)
    sub(/ MiB$/, "", head)
    value = head; sub(/.* /, "", value)
    name = head; sub(/ [^ ]*$/, "", name)
    held += kib(value)
    if (name == "history") {
      history = kib(value)
      if (match(rest, /\(bound [0-9]+(\.[0-9]+)? MiB\)/)) {
        b = substr(rest, RSTART + 7, RLENGTH - 7); sub(/ MiB\)$/, "", b); bound = kib(b)
      }
    } else if (name == "saving") {
      saving = kib(value)
      if (match(rest, /\([0-9]+ of [0-9]+ sheets\)/)) {
        s = substr(rest, RSTART + 1, RLENGTH - 2); split(s, w, " "); sheets = w[1]; limit = w[3]
      }
    }
  }
  if (bad || n == 0) print "bad"
  else printf "%d %d %d %d %d %d\n", held, history, bound, saving, sheets, limit
}
