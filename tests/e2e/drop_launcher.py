"""A board's door launch, as boards that pass the line as a descriptor do it:
listen for one telnet caller, accept it, write the drop file naming the
connected socket's descriptor, and exec the door with that descriptor
inherited (nothing else of the launcher stays open in the door).

    drop_launcher.py PORT TEMPLATE DROPFILE [--com-env VAR] -- PROGRAM ARGS...

TEMPLATE is the drop file's text with {handle} where the descriptor goes.
--com-env VAR also sets VAR=telnet-fd:N, for the formats that name a COM
port rather than a descriptor (DOOR.SYS, DORINFOn.DEF). The launcher says
"launcher listening" on standard output once the port is open.
"""

import os
import socket
import sys


def main(argv):
    split = argv.index("--")
    options, program = argv[:split], argv[split + 1:]
    port, template, dropfile = int(options[0]), options[1], options[2]
    com_env = options[options.index("--com-env") + 1] if "--com-env" in options else None
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(1)
    print("launcher listening", flush=True)
    caller, _ = listener.accept()
    listener.close()
    handle = caller.detach()
    os.set_inheritable(handle, True)
    with open(template, "rb") as f:
        text = f.read().replace(b"{handle}", str(handle).encode())
    with open(dropfile, "wb") as f:
        f.write(text)
    if com_env:
        os.environ[com_env] = "telnet-fd:%d" % handle
    os.execv(program[0], program)


if __name__ == "__main__":
    main(sys.argv[1:])
