"""Quick start: import qelvo and show that it loads."""
import qelvo

print("qelvo loaded from", qelvo.__file__)
