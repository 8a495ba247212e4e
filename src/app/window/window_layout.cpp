#include "app_version.h"
#include "chat_tabs.h"
#include "elided_label.h"
#include "instructions_text.h"
#include "profile_link.h"
#include "session.h"
#include "vu_zidu_vevuvuv.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The example profile link shown in the empty link field.
constexpr auto LINK_PLACEHOLDER = "https://vk.com/id1";
constexpr int INSTRUCTIONS_MIN_HEIGHT = 48;

// Tests and accessibility tools find the widgets by these names.
template <class Widget> Widget* named(Widget* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

} // namespace

void VuZiduVevuvuv::init_ui() {
    // The column scrolls where the screen is too short for it, so every control stays
    // reachable; where there is room, the chat tabs take the spare height.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* central = new QWidget(scroll);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(5);
    scroll->setWidget(central);
    setCentralWidget(scroll);

    // Folded away while signed in: the chat list wants the height then.
    instructions_toggle = named(new QToolButton(central), "instructions_toggle");
    instructions_toggle->setText(QStringLiteral("Инструкция"));
    instructions_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    instructions_toggle->setAutoRaise(true);
    instructions_toggle->setCheckable(true);
    layout->addWidget(instructions_toggle);
    auto* instructions = named(new QTextBrowser(central), "instructions");
    instructions->setPlainText(instructions_text());
    // At most the given 120 px; less, scrolling, where the screen is short.
    instructions->setMaximumHeight(120);
    instructions->setMinimumHeight(INSTRUCTIONS_MIN_HEIGHT);
    layout->addWidget(instructions);
    connect(instructions_toggle, &QToolButton::toggled, instructions,
            [this, instructions](bool open) {
                instructions->setVisible(open);
                instructions_toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            });
    instructions_toggle->setChecked(true);

    layout->addWidget(new QLabel(QStringLiteral("Токен доступа VK:"), central));

    token_input = named(new QLineEdit(central), "token_input");
    token_input->setPlaceholderText(QStringLiteral("Токен появится здесь после авторизации..."));
    token_input->setReadOnly(true);
    layout->addWidget(token_input);

    token_timer_label = named(new QLabel(QStringLiteral("Срок действия токена: Н/Д"), central),
                              "token_timer_label");
    token_timer_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(token_timer_label);

    auth_btn =
        named(new QPushButton(QStringLiteral("Авторизоваться через VK"), central), "auth_btn");
    layout->addWidget(auth_btn);

    auth_progress = named(new QProgressBar(central), "auth_progress");
    auth_progress->setRange(0, 0);
    auth_progress->setTextVisible(false);
    auth_progress->hide();
    layout->addWidget(auth_progress);

    m_chat_tabs = named(new ChatTabs(central), "chat_tabs");
    m_chat_tabs->hide();

    layout->addWidget(new QLabel(QStringLiteral("Выберите чаты:"), central));

    auto* selection_row = new QHBoxLayout();
    select_all_btn =
        named(new QPushButton(QStringLiteral("Выбрать все на вкладке"), central), "select_all_btn");
    deselect_all_btn = named(new QPushButton(QStringLiteral("Снять выбор на вкладке"), central),
                             "deselect_all_btn");
    refresh_chats_btn =
        named(new QPushButton(QStringLiteral("Обновить чаты"), central), "refresh_chats_btn");
    connect(select_all_btn, &QPushButton::clicked, this,
            [this] { m_chat_tabs->set_all_checked_on_current_tab(true); });
    connect(deselect_all_btn, &QPushButton::clicked, this,
            [this] { m_chat_tabs->set_all_checked_on_current_tab(false); });
    connect(refresh_chats_btn, &QPushButton::clicked, this, [this] { m_session.load_chats(); });
    selection_row->addWidget(select_all_btn);
    selection_row->addWidget(deselect_all_btn);
    selection_row->addWidget(refresh_chats_btn);
    layout->addLayout(selection_row);
    // The chat list takes the spare height; the closing stretch only while it is hidden.
    layout->addWidget(m_chat_tabs, 1);

    layout->addWidget(new QLabel(
        QStringLiteral("Ссылка на страницу VK (ID определится автоматически):"), central));

    auto* link_row = new QHBoxLayout();
    vk_url_input = named(new QLineEdit(central), "vk_url_input");
    vk_url_input->setPlaceholderText(QString::fromLatin1(LINK_PLACEHOLDER));
    // One more than a link may have, so that a pasted text too long is still refused as such.
    vk_url_input->setMaxLength(int(MAX_LINK_LENGTH) + 1);
    multi_link_btn = named(new QPushButton(QStringLiteral("Список"), central), "multi_link_btn");
    multi_link_btn->setToolTip(QStringLiteral("Ввести несколько ссылок списком"));
    where_members_btn = named(new QPushButton(QStringLiteral("Где состоят пользователи"), central),
                              "where_members_btn");
    where_members_btn->setToolTip(
        QStringLiteral("В каких чатах аккаунта состоят введённые пользователи"));
    link_row->addWidget(vk_url_input);
    link_row->addWidget(multi_link_btn);
    link_row->addWidget(where_members_btn);
    layout->addLayout(link_row);
    link_error_label = named(new QLabel(central), "link_error_label");
    link_error_label->setStyleSheet(QStringLiteral("color: #b00020;"));
    link_error_label->setWordWrap(true);
    link_error_label->hide();
    layout->addWidget(link_error_label);

    remove_user_btn = named(new QPushButton(QStringLiteral("ИСКЛЮЧИТЬ ПОЛЬЗОВАТЕЛЕЙ"), central),
                            "remove_user_btn");
    remove_user_btn->setMinimumHeight(50);
    layout->addWidget(remove_user_btn);

    visible_messages_checkbox = named(
        new QCheckBox(QStringLiteral("Показать 250 последних сообщений при добавлении"), central),
        "visible_messages_checkbox");
    layout->addWidget(visible_messages_checkbox);

    add_user_btn =
        named(new QPushButton(QStringLiteral("ПРИГЛАСИТЬ ПОЛЬЗОВАТЕЛЕЙ"), central), "add_user_btn");
    add_user_btn->setMinimumHeight(50);
    layout->addWidget(add_user_btn);

    layout->addStretch(0);

    // The run's progress and the status live in the status bar, outside the scrolled column:
    // they stay in sight on a short screen while the rest scrolls.
    operation_progress = named(new QProgressBar(this), "operation_progress");
    operation_progress->setRange(0, 100);
    operation_progress->setValue(0);
    operation_progress->setTextVisible(true);
    operation_progress->hide();
    stop_operation_btn =
        named(new QPushButton(QStringLiteral("Остановить"), this), "stop_operation_btn");
    stop_operation_btn->hide();
    status_label =
        named(new ElidedLabel(QStringLiteral("Статус: не авторизован"), this), "status_label");
    status_label->setAlignment(Qt::AlignCenter);
    statusBar()->setSizeGripEnabled(true);
    statusBar()->addWidget(status_label, 2);
    // Said until the next run starts: the status line itself changes often.
    unfinished_run_label = named(new QLabel(this), "unfinished_run_label");
    unfinished_run_label->setTextFormat(Qt::RichText);
    unfinished_run_label->setOpenExternalLinks(true);
    unfinished_run_label->hide();
    statusBar()->addWidget(unfinished_run_label);
    unfinished_check_btn =
        named(new QPushButton(QStringLiteral("Проверить по VK"), this), "unfinished_check_btn");
    unfinished_check_btn->setFlat(true);
    unfinished_check_btn->hide();
    statusBar()->addWidget(unfinished_check_btn);
    pace_label = named(new ElidedLabel({}, this), "pace_label");
    statusBar()->addWidget(pace_label);
    statusBar()->addWidget(operation_progress, 1);
    statusBar()->addWidget(stop_operation_btn);

    create_menu();
}

void VuZiduVevuvuv::create_menu() {
    QMenu* tools = menuBar()->addMenu(QStringLiteral("Инструменты"));

    make_admin_action =
        named(tools->addAction(QStringLiteral("Назначить администратором")), "make_admin_action");
    make_admin_action->setStatusTip(
        QStringLiteral("Назначить выбранных пользователей администраторами в выбранных чатах"));

    check_updates_action =
        named(tools->addAction(QStringLiteral("Проверить обновления")), "check_updates_action");
    check_updates_action->setStatusTip(QStringLiteral("Проверить наличие новой версии приложения"));

    QMenu* channel_menu = tools->addMenu(QStringLiteral("Канал обновлений"));
    auto* update_channel_group = new QActionGroup(this);
    update_channel_group->setExclusive(true);
    const auto add_channel = [&](const QString& caption, const QString& channel) {
        QAction* action = channel_menu->addAction(caption);
        action->setObjectName(channel + QStringLiteral("_channel_action"));
        action->setCheckable(true);
        action->setChecked(m_session.settings().update_channel == channel);
        update_channel_group->addAction(action);
        connect(action, &QAction::triggered, this, [this, channel](bool checked) {
            if (checked)
                m_session.set_update_channel(channel);
        });
    };
    add_channel(QStringLiteral("Релизы (stable)"), QStringLiteral("stable"));
    add_channel(QStringLiteral("Бета (pre-release)"), QStringLiteral("beta"));

    logout_action = named(tools->addAction(QStringLiteral("Выйти и очистить")), "logout_action");
    logout_action->setStatusTip(QStringLiteral("Выйти, удалить токен и кэш"));

    QMenu* help = menuBar()->addMenu(QStringLiteral("Справка"));
    QAction* about_action = named(help->addAction(QStringLiteral("О приложении")), "about_action");
    about_action->setStatusTip(QStringLiteral("Показать информацию о приложении"));
    connect(about_action, &QAction::triggered, this, [this] { show_about_dialog(); });
}

QString VuZiduVevuvuv::about_text() const {
    const QString repository = m_session.update_repository_url().isEmpty()
                                   ? QStringLiteral("не указан")
                                   : QStringLiteral("<a href=\"%1\">%1</a>")
                                         .arg(m_session.update_repository_url().toHtmlEscaped());
    return QStringLiteral("<b>Quillmar Chat Manager</b><br>Версия: ") +
           QString::fromLatin1(APP_VERSION) +
           QStringLiteral("<br><br>Инструмент для массового управления пользователями в чатах VK."
                          "<br>Поддерживается проверка обновлений и автообновление Windows-сборки."
                          "<br><br>Репозиторий: ") +
           repository;
}

void VuZiduVevuvuv::show_about_dialog() {
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("О приложении"));
    dialog.setMinimumWidth(460);
    auto* layout = new QVBoxLayout(&dialog);

    auto* label = new QLabel(about_text(), &dialog);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label->setOpenExternalLinks(true);
    label->setWordWrap(true);
    layout->addWidget(label);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(buttons);

    dialog.exec();
}
