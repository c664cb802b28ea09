# Summary of valgrind logs (make valgrind): counts every error record and
# definitely lost block, names on stderr the ones whose stacks pass through
# vemo (a frame matching the regular expression `frame`, set with -v), and
# exits 1 if there is any of vemo's.
#   awk -v frame='...' -f tools/valgrind_summary.awk build-valgrind/vg.*.log
function flush() {
  if (head ~ /^(Invalid (read|write|free)|Mismatched free|Conditional jump|Use of uninitialised|Syscall param|Source and destination overlap|Argument .* of function)/) {
    err++; if (head ~ /^Invalid (read|write)/) inv++;
    if (body ~ frame) { verr++; if (head ~ /^Invalid (read|write)/) vinv++; print "vemo: " FILENAME ": " head > "/dev/stderr" } }
  else if (head ~ / are definitely lost in loss record /) {
    b = head; if (b ~ /[(][0-9,]+ direct/) sub(/^[^(]*[(]/, "", b); sub(/ .*/, "", b); gsub(/,/, "", b); lost += b;
    if (body ~ frame) { vlost += b; print "vemo: " FILENAME ": " head > "/dev/stderr" } }
  head = ""; body = "" }
FNR == 1 { flush() }
{ sub(/^==[0-9]+== ?/, "") }
/^ *$/ { flush(); next }
{ if (head == "") head = $0; else body = body "\n" $0 }
END { flush();
  printf "valgrind: %d error records (%d invalid reads/writes), %d with vemo frames (%d invalid reads/writes)\n", err, inv, verr, vinv;
  printf "valgrind: definitely lost %d bytes in all, %d bytes from vemo\n", lost, vlost;
  if (verr + vlost > 0) exit 1 }
