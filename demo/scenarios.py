"""Demo installations for demo/demo.py and demo/pictures.py.

A scenario is what the stand-in game will report in its console dump (the version text and the
value of com_hunkmegs) and whether the folder is a complete installation. The player's
efconfig.cfg is always there, with settings and key binds of its own, so that a run shows that the
launcher's mend keeps them.
"""
import dataclasses

from shared import harness


@dataclasses.dataclass(frozen=True)
class Scenario:
    installed: bool
    version: str
    hunkmegs: str  # the value text exactly as the game reports it


PRESETS = {
    "warning": Scenario(installed=True, version="1.20", hunkmegs="32"),
    "ok": Scenario(installed=True, version="1.20", hunkmegs="128"),
    "old-version": Scenario(installed=True, version="1.00", hunkmegs="32"),
    "no-install": Scenario(installed=False, version="1.20", hunkmegs="32"),
    "broken-value": Scenario(installed=True, version="1.20", hunkmegs="3 2"),
}


def dump_bytes(scenario):
    """The console dump the stand-in writes for the probe run, as the game would: CR LF lines."""
    lines = [
        harness.dump_first_line(scenario.version),
        "----- console dump of the stand-in game -----",
        "fs_game: halvern",
        harness.dump_setting_line(scenario.hunkmegs),
        "----- end -----",
    ]
    return ("\r\n".join(lines) + "\r\n").encode("cp1252")


def config_bytes(scenario):
    """A player's efconfig.cfg: key binds, a few settings, and the memory setting the game reported."""
    lines = [
        "unbindall",
        'bind TAB "+scores"',
        'bind w "+forward"',
        'bind s "+back"',
        'bind MOUSE1 "+attack"',
        'seta name "Ensign Demo"',
        f'seta com_hunkmegs "{scenario.hunkmegs}"',
        'seta r_mode "4"',
        'seta sensitivity "5"',
    ]
    return ("\r\n".join(lines) + "\r\n").encode("cp1252")


CONFIG_PATH = ("Halvern", "efconfig.cfg")


def make_game_folder(scenario):
    """A fresh folder under /tmp laid out for the scenario; the caller cleans it up.

    An incomplete installation lacks BaseEF\\ and the game, as when the launcher is dropped into
    the mod's folder alone; its configuration is still there, to show that nothing touches it.
    """
    game = harness.GameFolder(base_ef=scenario.installed, game_exe=scenario.installed)
    game.write_dump(dump_bytes(scenario))
    game.path(*CONFIG_PATH).write_bytes(config_bytes(scenario))
    return game
