import os
import sys

# The hand-built Arrow structures live beside the tests.
sys.path.insert(0, os.path.dirname(__file__))
