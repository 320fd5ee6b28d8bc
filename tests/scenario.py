"""The end of a scenario driver (tests/service, tests/serial): runs one
scenario on the driver's run object, cleans up whatever happens (a test
harness ending an overdue test with SIGTERM included), prints the verdict
and gives the exit code.

The run object has fail(message), cleanup() and a count `failures`.
"""
import signal
import sys


def run_scenario(run, name, scenario):
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        scenario(run)
    except Exception as e:  # noqa: BLE001 - reported, and the cleanup still runs
        run.fail('driver error: %r' % e)
    finally:
        run.cleanup()
    print('%s: %s' % (name, 'ok' if run.failures == 0 else '%d failures' % run.failures))
    return 1 if run.failures else 0
