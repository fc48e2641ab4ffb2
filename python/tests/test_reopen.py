"""A port our link has let go of opens again for the same ordinary user."""
import pytest

READ_THREE_TIMES = """
import quarvzt, sys
for _ in range(3):
    with quarvzt.Link(sys.argv[1]) as link:
        print(link.read(0x27).hex(), flush=True)
"""

# Left open at the interpreter's end, as a short script often does.
READ_AND_LEAVE_OPEN = """
import quarvzt, sys
link = quarvzt.Link(sys.argv[1])
print(link.read(0x27).hex(), flush=True)
"""

# Left open in a cycle the garbage collector never gets to before the end.
READ_AND_LEAVE_IN_A_CYCLE = """
import quarvzt, sys
holder = {"link": quarvzt.Link(sys.argv[1])}
holder["self"] = holder
print(holder["link"].read(0x27).hex(), flush=True)
"""


def test_three_links_in_a_row_open(simulator, ordinary_user):
    sim = simulator()
    ordinary_user.prepare(sim.device)
    done = ordinary_user.python(READ_THREE_TIMES, sim.device)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.split()
    assert len(lines) == 3 and len(set(lines)) == 1, done.stdout


@pytest.mark.parametrize("script", [READ_AND_LEAVE_OPEN, READ_AND_LEAVE_IN_A_CYCLE],
                         ids=["left open", "left open in a cycle"])
def test_link_left_open_at_exit_lets_the_next_program_open(simulator, ordinary_user, script):
    sim = simulator()
    ordinary_user.prepare(sim.device)
    said = []
    for run in range(3):
        done = ordinary_user.python(script, sim.device)
        assert done.returncode == 0, f"run {run + 1}: {done.stderr}"
        said.append(done.stdout.strip())
    assert len(said[0]) == 2 and said == said[:1] * 3, said
