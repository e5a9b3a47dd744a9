import QtQuick

// Stand-in for the sign-in view until its own task lands: only what the main view relies on.
Item {
    id: loginView

    signal navigateToRegister()
    signal navigateToResetPassword(string mode)
}
