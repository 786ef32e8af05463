# SPDX-License-Identifier: Apache-2.0
"""Runs one test module with unittest: exit 0 when it passed, 1 when it failed, and 77 (CTest's
skip code here) when every test in it was skipped, the reasons printed above."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main(name):
    suite = unittest.defaultTestLoader.loadTestsFromName(name)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun and len(result.skipped) == result.testsRun:
        print("all %d tests skipped" % result.testsRun)
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
