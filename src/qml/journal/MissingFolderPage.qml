import QtQuick
import QtQuick.Dialogs
import QtQuick.Window

// What the page says while the journals' folder cannot be found, and the ways on when it will not
// come back: start afresh in it, or copy in the journals of another folder. Each is confirmed first,
// naming where the journals were kept.
Item {
    id: missing

    required property var theme
    required property var library

    // "afresh" or "take" while the confirm is open, else "".
    property string asking: ""
    // The folder chosen, and the one in it whose journals would be copied in.
    property url chosen
    property string source: ""
    property bool waiting: false
    property string failure: ""
    // Other journals found in the folder instead of the drive's, not opened.
    readonly property string other: library.otherJournalsInFolder
    // They are an older copy of the trader's own journals.
    readonly property bool older: library.otherJournalsAreOlder
    // The folder lies on a mount of its own: the page asks after its drive; else after the folder.
    readonly property bool onADrive: library.journalsFolderOnADrive

    function t(zh, en) {
        return appSettings.isChinese ? zh : en
    }

    function ask(mode) {
        failure = ""
        asking = mode
    }

    function confirm() {
        if (waiting)
            return
        failure = ""
        if (asking === "afresh") {
            const refused = library.startAfreshInJournalsFolder()
            if (refused !== "") {
                failure = refused
                return
            }
            asking = ""
        } else if (asking === "take") {
            waiting = true
            const refused = library.takeJournalsFrom(chosen)
            if (refused !== "") {
                waiting = false
                failure = refused
            }
        }
    }

    Connections {
        target: missing.library
        function onWayOnFinished(failure) {
            missing.waiting = false
            if (failure === "")
                missing.asking = ""
            else
                missing.failure = failure
        }
    }

    Column {
        anchors.centerIn: parent
        width: parent.width - 48
        spacing: 18

        Text {
            objectName: "missingFolderText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: missing.older && missing.onADrive
                  ? missing.t("日记本的文件夹里是较早的副本\n\n%1 里现在是你的日记本较早的副本（「%2」），不是诺维日记最后写入的那一份；没有打开它，也没有写入。\n是旧的备份或复制的磁盘吗？连接你自己的磁盘后，日记本会自动出现在这里。",
                              "The journals' folder holds an older copy\n\n%1 now holds an older copy of your journals (%2), not what Norvel last wrote there; it was neither opened nor written.\nIs it an old backup or a copy of the drive? Once your own drive is connected, your journals appear here by themselves.")
                        .arg(missing.library.journalsFolder).arg(missing.other)
                  : missing.older
                  ? missing.t("日记本的文件夹里是较早的副本\n\n%1 里现在是你的日记本较早的副本（「%2」），不是诺维日记最后写入的那一份；没有打开它，也没有写入。\n是从旧的备份放回的吗？你自己的日记本放回这个文件夹后，会自动出现在这里。",
                              "The journals' folder holds an older copy\n\n%1 now holds an older copy of your journals (%2), not what Norvel last wrote there; it was neither opened nor written.\nWas it put back from an old backup? Once your own journals are back in this folder, they appear here by themselves.")
                        .arg(missing.library.journalsFolder).arg(missing.other)
                  : missing.other !== "" && missing.onADrive
                  ? missing.t("日记本的文件夹里是另一套日记本\n\n%1 里现在是「%2」，不是磁盘上的日记本；没有打开它。\n磁盘是否已连接？连接后，日记本会自动出现在这里。",
                              "The journals' folder holds other journals\n\n%1 now holds %2, not the journals on the drive; they were not opened.\nIs the drive connected? Once it is, its journals appear here by themselves.")
                        .arg(missing.library.journalsFolder).arg(missing.other)
                  : missing.other !== ""
                  ? missing.t("日记本的文件夹里是另一套日记本\n\n%1 里现在是「%2」，不是诺维日记在这里记下的日记本；没有打开它。\n是从别处放进来的吗？你的日记本放回这个文件夹后，会自动出现在这里。",
                              "The journals' folder holds other journals\n\n%1 now holds %2, not the journals Norvel kept there; they were not opened.\nWere they put there from elsewhere? Once your journals are back in this folder, they appear here by themselves.")
                        .arg(missing.library.journalsFolder).arg(missing.other)
                  : missing.onADrive
                  ? missing.t("找不到日记本的文件夹\n\n日记本保存在 %1\n它所在的磁盘是否已连接？连接后，日记本会自动出现在这里。",
                              "The journals' folder cannot be found\n\nYour journals are kept in %1\nIs its drive connected? Once it is, they appear here by themselves.")
                        .arg(missing.library.journalsFolder)
                  : missing.t("找不到日记本的文件夹\n\n日记本保存在 %1\n它是否被移动或删除了？放回原处后，日记本会自动出现在这里。",
                              "The journals' folder cannot be found\n\nYour journals are kept in %1\nWas it moved or deleted? Once it is back, they appear here by themselves.")
                        .arg(missing.library.journalsFolder)
            color: missing.theme.ink3
            font.family: missing.theme.fontPrint
            font.pixelSize: 15
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: missing.t("若它不会再回来：", "If it will not come back:")
            color: missing.theme.ink3
            font.family: missing.theme.fontUi
            font.pixelSize: 12
        }
        Flow {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width, afreshButton.width + otherButton.width + spacing)
            spacing: 10
            WayButton {
                id: afreshButton
                objectName: "startAfreshButton"
                text: missing.other !== "" ? missing.t("改用这里的日记本…", "Use the journals there…")
                                           : missing.t("在原处重新开始…", "Start afresh there…")
                onClicked: missing.ask("afresh")
            }
            WayButton {
                id: otherButton
                objectName: "chooseFolderButton"
                text: missing.t("选择其他文件夹…", "Choose another folder…")
                onClicked: {
                    missing.failure = ""
                    folderDialog.open()
                }
            }
        }
        Text {
            objectName: "wayOnFailure"
            visible: missing.failure !== "" && missing.asking === ""
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: missing.failure
            color: missing.theme.cinnabar
            font.family: missing.theme.fontUi
            font.pixelSize: 12
        }
    }

    FolderDialog {
        id: folderDialog
        objectName: "journalsFolderDialog"
        parentWindow: missing.Window.window
        title: missing.t("选择保存日记本的文件夹", "Choose the folder holding your journals")
        acceptLabel: missing.t("选择", "Choose")
        rejectLabel: missing.t("取消", "Cancel")
        onAccepted: {
            missing.chosen = selectedFolder
            missing.source = missing.library.journalsFolderIn(selectedFolder)
            if (missing.source === "")
                missing.failure = missing.t("这个文件夹里没有日记本", "This folder holds no journals")
            else
                missing.ask("take")
        }
    }

    // The confirm: over the page, as the page's other confirms.
    Rectangle {
        objectName: "wayOnConfirm"
        anchors.fill: parent
        visible: missing.asking !== ""
        z: 20
        color: Qt.rgba(18 / 255, 13 / 255, 7 / 255, 0.6)
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onWheel: wheel => wheel.accepted = true
        }
        Rectangle {
            objectName: "wayOnConfirmCard"
            anchors.centerIn: parent
            width: Math.min(parent.width - 32, 400)
            height: confirmColumn.implicitHeight + 36
            radius: 6
            color: missing.theme.paperHi
            border.width: 1
            border.color: missing.theme.rule
            Column {
                id: confirmColumn
                x: 18
                y: 18
                width: parent.width - 36
                spacing: 12
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: missing.asking === "take" ? missing.t("使用其他文件夹中的日记本", "Use the journals of another folder")
                                                    : missing.other !== "" ? missing.t("改用这里的日记本", "Use the journals there")
                                                    : missing.t("在原处重新开始", "Start afresh there")
                    color: missing.theme.ink1
                    font.family: missing.theme.fontPrint
                    font.pixelSize: 14
                    font.bold: true
                }
                Text {
                    objectName: "wayOnConfirmText"
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: missing.asking === "take"
                          ? missing.t("原来的日记本保存在 %1，现在找不到了。\n\n将把 %2 中的日记本复制到 %1 并打开；%2 保持不变。",
                                      "Your journals were kept in %1, which cannot be found now.\n\nThe journals in %2 will be copied to %1 and opened; %2 is left as it is.")
                                .arg(missing.library.journalsFolder).arg(missing.source)
                          : missing.older && missing.onADrive
                          ? missing.t("%1 里现在是你的日记本较早的副本（%2），诺维日记之后写下的内容不在其中。\n\n将打开这份副本，今后在其中记日记。若你自己的磁盘以后又连接在这里，会问你是否把这份副本里写下的内容带到磁盘上。",
                                      "%1 now holds an older copy of your journals (%2), without what Norvel wrote after it.\n\nThis copy will be opened and written in from now on. If your own drive is connected there again later, you are asked whether to bring what you write in the copy onto it.")
                                .arg(missing.library.journalsFolder).arg(missing.other)
                          : missing.older
                          ? missing.t("%1 里现在是你的日记本较早的副本（%2），诺维日记之后写下的内容不在其中。\n\n将打开这份副本，今后在其中记日记。若你自己的日记本以后又放回这里，会问你是否把这份副本里写下的内容带到其中。",
                                      "%1 now holds an older copy of your journals (%2), without what Norvel wrote after it.\n\nThis copy will be opened and written in from now on. If your own journals are back there later, you are asked whether to bring what you write in the copy into them.")
                                .arg(missing.library.journalsFolder).arg(missing.other)
                          : missing.other !== "" && missing.onADrive
                          ? missing.t("磁盘上的日记本保存在 %1，现在那里是另一套日记本（%2）。\n\n将打开这套日记本，今后在其中记日记。若磁盘以后又连接在这里，会问你是否把这套日记本复制到磁盘上。",
                                      "The drive's journals were kept in %1, which now holds other journals (%2).\n\nThese will be opened and written in from now on. If the drive is connected there again later, you are asked whether to bring them onto it.")
                                .arg(missing.library.journalsFolder).arg(missing.other)
                          : missing.other !== ""
                          ? missing.t("你的日记本保存在 %1，现在那里是另一套日记本（%2）。\n\n将打开这套日记本，今后在其中记日记。若你的日记本以后又放回这里，会问你是否把在这套日记本里写下的内容带到其中。",
                                      "Your journals were kept in %1, which now holds other journals (%2).\n\nThese will be opened and written in from now on. If your journals are back there later, you are asked whether to bring what you write in these into them.")
                                .arg(missing.library.journalsFolder).arg(missing.other)
                          : missing.onADrive
                          ? missing.t("原来的日记本保存在 %1，现在找不到了。\n\n将在这个文件夹里新建一本空的日记本。若原来的磁盘以后又连接在这里，那时写下的日记会被它遮住。",
                                      "Your journals were kept in %1, which cannot be found now.\n\nA new, empty journal will be made in that folder. If their drive is connected there again later, what you write until then is hidden under it.")
                                .arg(missing.library.journalsFolder)
                          : missing.t("原来的日记本保存在 %1，现在找不到了。\n\n将在这个文件夹里新建一本空的日记本。",
                                      "Your journals were kept in %1, which cannot be found now.\n\nA new, empty journal will be made in that folder.")
                                .arg(missing.library.journalsFolder)
                    color: missing.theme.ink2
                    font.family: missing.theme.fontUi
                    font.pixelSize: 12
                }
                Text {
                    objectName: "wayOnConfirmFailure"
                    visible: missing.failure !== "" || missing.waiting
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: missing.waiting ? missing.t("正在复制…", "Copying…") : missing.failure
                    color: missing.waiting ? missing.theme.ink2 : missing.theme.cinnabar
                    font.family: missing.theme.fontUi
                    font.pixelSize: 12
                }
                Row {
                    anchors.right: parent.right
                    spacing: 8
                    WayButton {
                        objectName: "wayOnCancel"
                        text: missing.t("取消", "Cancel")
                        onClicked: {
                            if (!missing.waiting)
                                missing.asking = ""
                        }
                    }
                    WayButton {
                        objectName: "wayOnConfirmButton"
                        text: missing.asking === "take" ? missing.t("复制并打开", "Copy and open")
                                                        : missing.other !== "" ? missing.t("打开", "Open")
                                                        : missing.t("重新开始", "Start afresh")
                        strong: true
                        onClicked: missing.confirm()
                    }
                }
            }
        }
    }

    component WayButton: Rectangle {
        id: wayButton
        property string text: ""
        property bool strong: false
        signal clicked
        width: Math.max(64, label.implicitWidth + 24)
        height: 28
        radius: 4
        color: strong ? missing.theme.ember
                      : (area.containsMouse ? Qt.rgba(missing.theme.ink1.r, missing.theme.ink1.g, missing.theme.ink1.b, 0.06) : "transparent")
        border.width: strong ? 0 : 1
        border.color: missing.theme.rule
        Text {
            id: label
            anchors.centerIn: parent
            text: wayButton.text
            color: wayButton.strong ? missing.theme.accentTextOnEmber : missing.theme.ink1
            font.family: missing.theme.fontUi
            font.pixelSize: 12
            font.weight: wayButton.strong ? Font.DemiBold : Font.Normal
        }
        // A mouse area rather than a tap handler: with a tap handler, once a confirm's button had
        // hidden the confirm, the page's buttons took no further click.
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: wayButton.clicked()
        }
    }
}
