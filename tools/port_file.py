# How the test servers in tools/ say which port the system gave them: the
# number written to a file (to a temporary name first and renamed, so a
# reader never sees half a number) and printed as "PORT <n>".
import os


def announce_port(port, path):
    if path:
        tmp = path + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, path)
    print("PORT %d" % port, flush=True)
