"""What the launcher shows, as the tests expect it: the one place where they spell its texts.

Message texts and captions are the launcher's own Windows-1252 bytes, typos included ("Direcotry",
"is to small!  Will" with its two blanks): never correct them here. A text
that holds a value is built from it; the thresholds it names (1.10, 64) are spelled as the player
reads them. Window classes and the window's caption are str, as the driver's window records hold
them.
"""

# The application object's window, which owns every box and window of the launcher, and its title.
APP_CLASS = "HalvernApplication"
TITLE = b"Halvern Launcher"
# The launcher window, shown after an error.
FORM_CLASS = "TForm1"
FORM_CAPTION = "HV Launcher"

# The setting as the launcher writes it when it raises a smaller one.
HUNKMEGS_LINE = b'seta com_hunkmegs "64"'

# The launcher's own message boxes, and the platform's error box, captioned with the title alone.
ERROR_CAPTION = b"Halvern Launcher - Error"
WARNING_CAPTION = b"Halvern Launcher - Warning"
ERROR_BOX_CAPTION = TITLE

INSTALLATION_NOT_FOUND = (b"Halvern Direcotry not found! Please make sure, that this file is in "
                          b"your EF install folder!")
LAUNCHER_PATH_TOO_LONG = b"Path of this file too long! Please move your EF install folder to a shorter path!"

# The system's descriptions in the platform's errors, as Wine's English message table words them
# (the prefix runs in the C locale); they tell which call failed.
ACCESS_DENIED = b"Access denied"
SHARING_VIOLATION = b"Sharing violation"
LOCK_VIOLATION = b"Lock violation"
FILE_NOT_FOUND = b"File not found"
# Wine has no text for ERROR_FILE_TOO_LARGE (223), so the platform names the code.
FILE_TOO_LARGE = b"Fehler 223"


def version_message(version):
    return b"EF Version " + version + b" too old! Please update your copy to 1.10 at least!"


def warning_message(value):
    return (b'The Value for "com_hunkmegs" (' + value +
            b') is to small!  Will be set to the minimum value of "64" now!')


# The platform's errors as the error box shows them, with the closing full stop it adds.

def conversion_error(value_text):
    return b"'" + value_text + b"' ist kein g\xfcltiger Integerwert."


def open_error(path, description):
    return b"Datei " + path + b" kann nicht ge\xf6ffnet werden. " + description + b"."


def delete_error(path, description):
    return b"Datei " + path + b" kann nicht gel\xf6scht werden. " + description + b"."


def create_error(path, description):
    return b'Datei "' + path + b'" kann nicht erstellt werden. ' + description + b"."


# The application object's start-up when the system refuses its window.
APPLICATION_WINDOW_REFUSED = b"the application window cannot be created."
