"""Where the programs that the suite runs are."""
import shutil

import pytest

# Where Debian puts programs for the administrator (ser2net), which a user's
# PATH leaves out.
SYSTEM_FOLDERS = "/usr/local/sbin:/usr/sbin:/sbin"


def program(name):
    """The path of the program on the PATH or in the system folders; the test
    fails, naming it as missing, when it is in neither."""
    path = shutil.which(name) or shutil.which(name, path=SYSTEM_FOLDERS)
    if path is None:
        pytest.fail(f"{name} is missing: tools/setup.sh installs it with the test packages")
    return path
