# The tesk module's tests: one scratch XDG_CONFIG_HOME for the whole run,
# set before the library is loaded, so no test touches real preferences.
import itertools
import os
import shutil
import tempfile

import pytest

_config_home = tempfile.mkdtemp(prefix="tesk-python-prefs-")
os.environ["XDG_CONFIG_HOME"] = _config_home

import tesk  # noqa: E402  (after the environment is set)

_domains = itertools.count(1)


def pytest_sessionfinish(session, exitstatus):
    shutil.rmtree(_config_home, ignore_errors=True)


@pytest.fixture
def config_home():
    return _config_home


@pytest.fixture
def domain():
    """A domain no other test uses (the library keeps each domain for the life of the process)."""
    return "com.Norvane.PyTest%d.1.0" % next(_domains)


@pytest.fixture
def tool():
    path = os.environ.get("TESK_TOOL")
    if not path:
        pytest.skip("the tesk tool is not built (TESK_TOOL unset)")
    return path
