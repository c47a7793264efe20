"""What the release scripts and the tests know of the project, each read or written once:

    import project
    project.version()      # the version, from the top-level CMakeLists.txt's project()
    project.NAME           # "morlask-converters", the base name of every release file

The version is written only in the top-level project(); everything that names it reads it here.
"""

import os
import re

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAME = "morlask-converters"


def version(top=TOP):
    """The project's version, as the top-level CMakeLists.txt of the tree at `top` gives it."""
    with open(os.path.join(top, "CMakeLists.txt")) as file:
        return re.search(r"project\(MorlaskConverters VERSION (\S+)", file.read()).group(1)
