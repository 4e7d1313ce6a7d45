# A command's usage, an option error, and what the command log keeps of the error.
set -u
. "$DUO_SRC/scripts/demo.d/common.bash"
run duodrain -h
note "-t wants a number of seconds; 10x is refused before any manager is asked"
run duoexpect -g grp -t 10x
show_log
