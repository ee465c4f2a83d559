"""What the Python peers of the benchmarks share: the best time of a number of runs."""
import time


def best_of(runs, fn):
    """The best time of `runs` calls of fn, in milliseconds."""
    best = None
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        dt = time.perf_counter() - t
        best = dt if best is None else min(best, dt)
    return best * 1000.0
