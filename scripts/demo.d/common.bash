# What every demo step uses (sourced, so the step loop of scripts/demo does not run it):
# printing each command before it runs and what its exit status means, the command log, and
# starting and stopping the sites (the array host and the managers).

# note LINE...: explanation between the commands, one comment line per argument.
note() {
  echo
  printf '# %s\n' "$@"
}

# meaning COMMAND STATUS OUTPUT ARGS...: what the exit status of a run says.
meaning() {
  local cmd=$1 rc=$2 out=$3; shift 3
  local args=" $* "
  if [ "$rc" -ge 192 ] && [[ $out =~ \[(EX_[A-Z]+)\]\ ([^$'\n']*) ]]; then
    echo "${BASH_REMATCH[1]}, ${BASH_REMATCH[2]} (the result $((rc - 256)) leaves $rc)"
    return
  fi
  if [[ $args == *" -h "* || $args == *" -xh "* ]]; then
    [ "$rc" = 0 ] && echo "the usage was printed" || echo "?"
    return
  fi
  if [[ $args == *" -x "* ]]; then
    [ "$rc" = 0 ] && echo "the sub-command succeeded" || echo "?"
    return
  fi
  case $cmd in
    duoprobe)
      if [[ $args == *" -ss "* ]] && [ "$rc" -ge 10 ] && [ "$rc" -lt 60 ]; then
        probe_code "$rc"
      else
        case $rc in 1) echo "SMPL" ;; 2) echo "P-VOL" ;; 3) echo "S-VOL" ;; *) echo "?" ;; esac
      fi ;;
    duoexpect)
      if [[ $args == *" -nowait"* ]]; then
        case $rc in 1) echo SMPL ;; 2) echo COPY ;; 3) echo PAIR ;; 4) echo "PSUS (SSUS on the S-VOL side)" ;;
                    5) echo PSUE ;; *) echo "?" ;; esac
      else
        [ "$rc" = 0 ] && echo "the wanted status was reached" || echo "?"
      fi ;;
    duodrain)
      case $rc in 0) [[ $args == *" -nowait "* ]] && echo NOWAIT || echo "DONE: the Q-Marker reached the S-VOL side" ;;
                  1) echo TIMEOUT ;; 2) echo "BROKEN: the consistency group is broken" ;;
                  3) echo "CHANGED: the Q-Marker's Inc# changed" ;; *) echo "?" ;; esac ;;
    duowatch) echo "$rc events reported" ;;
    sitegrab)
      case $rc in 0) echo "takeover kind 0: nothing was to be done" ;;
                  1) echo "takeover kind 1: swap takeover, the local S-VOL is now the P-VOL" ;;
                  2) echo "takeover kind 2: S-VOL takeover to SMPL" ;;
                  3) echo "takeover kind 3: P-VOL takeover to SMPL" ;;
                  4) echo "takeover kind 4: P-VOL takeover to PSUE" ;;
                  5) echo "takeover kind 5: S-VOL takeover to SSUS" ;; *) echo "?" ;; esac ;;
    VXSRA) [ "$rc" = 0 ] && echo "the response was written" || echo "the request failed: see the log" ;;
    *) [ "$rc" = 0 ] && echo "success" || echo "failure" ;;
  esac
}

# probe_code CODE: duoprobe's combined code 10 x attribute + 20 when asynchronous + status.
probe_code() {
  local rc=$1 async=""
  if [ "$rc" = 11 ]; then echo "11: SMPL"; return; fi
  if [ "$rc" -ge 40 ]; then async="asynchronous "; rc=$((rc - 20)); fi
  local attr=P-VOL st
  [ $((rc / 10)) = 3 ] && attr=S-VOL
  case $((rc % 10)) in 2) st=COPY ;; 3) st=PAIR ;; 4) st="PSUS or SSUS" ;; 5) st=PSUE ;; 6) st=PDUB ;;
                       7) st="PAIR, side file full" ;; 8) st="suspended, side file full" ;; *) st="another status" ;; esac
  echo "${async}${attr} in ${st}"
}

# run COMMAND ARGS...: prints the command, runs $DUO_BIN/COMMAND with standard error on standard
# output, and then its exit status and what it means. Extra variables go in front: run
# QARNC_XALF=1 sitegrab ...
run() {
  local vars=()
  while [[ $1 == *=* ]]; do vars+=("$1"); shift; done
  local cmd=$1; shift
  printf '\n$ %s\n' "${vars[*]}${vars:+ }$cmd $*"
  local out rc
  out=$(env "${vars[@]}" "$DUO_BIN/$cmd" "$@" 2>&1) && rc=0 || rc=$?
  [ -n "$out" ] && printf '%s\n' "$out"
  printf '[exit status %d: %s]\n' "$rc" "$(meaning "$cmd" "$rc" "$out" "$@")"
}

# The command logs of every instance; show_log prints and removes them.
logs() { ls "$DUO_SYSROOT"/drives/c/QARNM/log*/qarnc_*_log.txt 2>/dev/null; }
clear_log() { rm -f "$DUO_SYSROOT"/drives/c/QARNM/log*/qarnc_*_log.txt; }
show_log() {
  local f
  f=$(logs) || true
  if [ -z "$f" ]; then
    echo "(no command log: a success is logged only when QARNC_LOGSZ is above 0)"
    return
  fi
  echo "--- the command log"
  # shellcheck disable=SC2086
  cat $f
  clear_log
}

# start_sites SCENARIO [INSTANCE...]: the sites of a scenario in the background, each once it is
# ready: the array host (disksim -a), which serves every array's command devices, then one
# manager per instance given (by default every instance record's; -1 is the unnumbered one),
# one after the other, each reaching the arrays through the array host. Each manager's
# standard error (its log lines) is kept in mgrsim[N].err below the root; its ready line is
# shown.
start_sites() {
  local scn=$1 shown inst err
  shift
  shown=$(basename "$scn")
  local insts=("$@")
  [ ${#insts[@]} -gt 0 ] || mapfile -t insts < <(awk '/^instance( |$)/ {
      n = -1; for (i = 2; i <= NF; i++) if ($i ~ /^inst=/) n = substr($i, 6); print n }' "$scn")
  printf '
$ disksim -a %s &
' "$shown"
  "$DUO_BIN/disksim" -a "$scn" 2>"$DUO_SYSROOT/disksim.err" &
  sites=($!)
  wait_ready "$DUO_SYSROOT/disksim.err"
  for inst in "${insts[@]}"; do
    err=$DUO_SYSROOT/mgrsim.err
    [ "$inst" -ge 0 ] && err=$DUO_SYSROOT/mgrsim$inst.err
    printf '$ mgrsim -s %s -i %s &\n' "$shown" "$inst"
    "$DUO_BIN/mgrsim" -s "$scn" -i "$inst" 2>"$err" &
    sites+=($!)
    wait_ready "$err"
  done
}
# wait_ready FILE: waits until a stand-in has written its ready line to FILE, and shows it
# (or, when it does not come, all it wrote).
wait_ready() {
  for _ in $(seq 100); do grep -q ': ready:' "$1" 2>/dev/null && break; sleep 0.05; done
  grep ': ready:' "$1" || cat "$1"
}
# stop_sites: TERM to the managers, then to the array host.
stop_sites() {
  local i
  for ((i = ${#sites[@]} - 1; i >= 0; i--)); do
    kill -TERM "${sites[i]}"
    wait "${sites[i]}" 2>/dev/null || true
  done
  sites=()
}
