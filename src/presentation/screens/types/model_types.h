#pragma once

#include "presentation/models/chat_screen_model.h"
#include "presentation/models/manual_setup_model.h"
#include "presentation/models/shell_model.h"

#include <QtQml/qqml.h>

// The view models' types as QML knows them, for their states: the screens compare
// `shell.home === ShellModel.Chats`. The models themselves stay free of Qt Qml, so the headless
// installation does not load it.
struct ShellModelType {
    Q_GADGET
    QML_FOREIGN(ShellModel)
    QML_NAMED_ELEMENT(ShellModel)
    QML_UNCREATABLE("the application makes it")
};

struct ChatScreenModelType {
    Q_GADGET
    QML_FOREIGN(ChatScreenModel)
    QML_NAMED_ELEMENT(ChatScreenModel)
    QML_UNCREATABLE("the shell makes it")
};

struct ManualSetupModelType {
    Q_GADGET
    QML_FOREIGN(ManualSetupModel)
    QML_NAMED_ELEMENT(ManualSetupModel)
    QML_UNCREATABLE("the shell makes it")
};
