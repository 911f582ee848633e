"""The fixtures of the module's tests (support.py has the rest)."""

import signal

import pytest

import support


def pytest_report_header(config):
    return "wavlift module: %s; programs from %s" % (support.wavlift.__file__, support.BUILD)


def pytest_sessionstart(session):
    # A shell starts a background job with SIGINT ignored, and what ignores
    # it at the start keeps ignoring it, the program as the interpreter: the
    # tests of Ctrl-C need it as a terminal delivers it, here and in the
    # programs they start.
    if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)
    problem = support.setup_problem()
    if problem:
        raise pytest.UsageError(problem)


@pytest.fixture
def simulator(tmp_path_factory):
    """Starts simulators with the given options; all stop at the test's end."""
    started = []

    def start(*options):
        sim = support.Simulator(tmp_path_factory.mktemp("sim"), *options)
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()
