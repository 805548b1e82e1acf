#!/usr/bin/env python3
# console_interrupt.py SIM_DIR FILE - runs `qmx560.exe --sim SIM_DIR -v put FILE /`
# under Wine on a console of its own (a pseudo-terminal) in the current folder,
# types Ctrl-C once the progress line shows a percentage, and exits with the
# client's exit status (the console's output goes to standard output).
import os
import re
import pty
import select
import sys
import time

pid, fd = pty.fork()
if pid == 0:
    os.execvp('wine', ['wine', 'qmx560.exe', '--sim', sys.argv[1], '-v', 'put', sys.argv[2], '/'])
output = b''
start = time.time()
typed = False
while time.time() - start < 120:
    ready, _, _ = select.select([fd], [], [], 0.2)
    if ready:
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        output += data
    if not typed and b'%' in output:
        os.write(fd, b'\x03')
        typed = True
_, status = os.waitpid(pid, 0)
# Wine's console hides and shows the cursor around every character it draws.
output = re.sub(rb'\x1b\[\?25[lh]', b'', output)
sys.stdout.write(output.decode('latin-1').replace('\r', '\n'))
print('\nCtrl-C typed' if typed else '\nno progress line to interrupt')
sys.exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) and typed else 1)
