#include "app_paths.h"
#include "app_version.h"
#include "chat_tabs.h"
#include "instructions_text.h"
#include "token_store.h"
#include "update_prompt.h"
#include "update_service.h"
#include "vk_endpoints.h"
#include "vu_zidu_vevuvuv.h"
#include "window_placement.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <chrono>

namespace {

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The example profile link shown in the empty link field.
constexpr auto LINK_PLACEHOLDER = "https://vk.com/id1";
constexpr int INSTRUCTIONS_MIN_HEIGHT = 48;

// A sign-in whose window went away before reading its result leaves the token there in
// clear text; nothing may read the data folder before it is gone.
void remove_leftover_auth_result(VuZiduVevuvuv& window) {
    QFile leftover(AUTH_RESULT_FILE());
    if (!leftover.exists())
        return;
    const QString context = QStringLiteral("auth_result_leftover");
    if (leftover.remove())
        window._log_event(context,
                          QStringLiteral("Удалён файл результата авторизации, оставшийся от "
                                         "прошлого запуска."),
                          QStringLiteral("WARN"));
    else
        window._log_event(context,
                          QStringLiteral("Не удалось удалить файл результата авторизации, "
                                         "оставшийся от прошлого запуска: ") +
                              leftover.errorString(),
                          QStringLiteral("WARN"));
}

// An override that could send the token to an untrusted address is ignored; the log says
// which variable it was. The query is left out: it may hold a secret.
void warn_about_rejected_override(VuZiduVevuvuv& window, const char* variable,
                                  const EndpointChoice& choice) {
    if (!choice.override_rejected)
        return;
    const QUrl rejected(qEnvironmentVariable(variable).trimmed());
    const QString shown =
        rejected.isValid() && !rejected.host().isEmpty()
            ? rejected.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
                  .toDisplayString()
            : QStringLiteral("(не адрес)");
    window._log_event(QStringLiteral("endpoint_override"),
                      QString::fromLatin1(variable) + QStringLiteral(": адрес ") + shown +
                          QStringLiteral(" не принят (нужен https:// или http:// к этому "
                                         "компьютеру), используется ") +
                          choice.url,
                      QStringLiteral("WARN"));
}

} // namespace

VuZiduVevuvuv::VuZiduVevuvuv() : _monotonic_clock(steady_seconds), _wall_clock(current_wall_time) {
    setWindowTitle(QStringLiteral("Quillmar Chat Manager"));
    setGeometry(initial_window_geometry(screen()->availableGeometry()));

    QStringList rejected_update_overrides;
    update_repository_url = detect_update_repository_url(UPDATE_REPOSITORY_URL(),
                                                         QString::fromLatin1(UPDATE_REPOSITORY),
                                                         &rejected_update_overrides);
    update_channel = QString::fromLatin1(UPDATE_CHANNEL_DEFAULT);

    resolve_timer = new QTimer(this);
    resolve_timer->setSingleShot(true);
    resolve_timer->setInterval(750);
    _init_user_targets();

    _chat_loader = new ChatLoader(this);
    connect(_chat_loader, &ChatLoader::progress, this, &VuZiduVevuvuv::_show_chat_load_progress);
    connect(_chat_loader, &ChatLoader::finished, this, &VuZiduVevuvuv::_finish_chat_load);

    remove_leftover_auth_result(*this);
    _cleanup_cache_if_needed();
    _ensure_log_dir();
    warn_about_rejected_override(*this, VK_API_URL_VARIABLE, vk_api_endpoint());
    warn_about_rejected_override(*this, VK_OAUTH_URL_VARIABLE, vk_oauth_endpoint());
    for (const QString& variable : rejected_update_overrides)
        _log_event(QStringLiteral("update_repository"),
                   variable + QStringLiteral(" ignored: only https addresses, or http to this "
                                             "computer, are accepted"),
                   QStringLiteral("WARN"));
    _load_settings();
    update_prompt = new UpdatePrompt(*this);
    init_ui();
    _init_bulk_run();
    load_saved_token_on_startup();
    setup_token_timer();
    update_prompt->schedule_silent_check(1800);
}

// Also when closeEvent never ran: nothing running may report to a dead window.
VuZiduVevuvuv::~VuZiduVevuvuv() {
    _end_bulk_run_for_close(false);
    _end_link_resolution();
    _end_auth_child();
    // A check still running would outlive the window's widgets; its thread must end first.
    update_prompt->stop();
    // A load cut short here never reports back: its busy state ends now.
    _chat_loader->stop();
    for (int load = 0; load < _chat_loader->unfinished_loads(); ++load)
        QApplication::restoreOverrideCursor();
}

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

    instructions = new QTextBrowser(central);
    instructions->setPlainText(instructions_text());
    // At most the given 120 px; less, scrolling, where the screen is short.
    instructions->setMaximumHeight(120);
    instructions->setMinimumHeight(INSTRUCTIONS_MIN_HEIGHT);
    layout->addWidget(instructions);

    layout->addWidget(new QLabel(QStringLiteral("Токен доступа VK:"), central));

    token_input = new QLineEdit(central);
    token_input->setPlaceholderText(QStringLiteral("Токен появится здесь после авторизации..."));
    token_input->setReadOnly(true);
    layout->addWidget(token_input);

    token_timer_label = new QLabel(QStringLiteral("Срок действия токена: Н/Д"), central);
    token_timer_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(token_timer_label);

    auth_btn = new QPushButton(QStringLiteral("Авторизоваться через VK"), central);
    // While the sign-in window is open the same button ends it.
    connect(auth_btn, &QPushButton::clicked, this, [this] {
        if (_auth_ui_busy)
            cancel_auth();
        else
            start_auth(false);
    });
    layout->addWidget(auth_btn);

    auth_progress = new QProgressBar(central);
    auth_progress->setRange(0, 0);
    auth_progress->setTextVisible(false);
    auth_progress->hide();
    layout->addWidget(auth_progress);

    chat_tabs = new ChatTabs(central);
    chat_tabs->hide();

    layout->addWidget(new QLabel(QStringLiteral("Выберите чаты:"), central));

    auto* selection_row = new QHBoxLayout();
    select_all_btn = new QPushButton(QStringLiteral("Выбрать все на вкладке"), central);
    deselect_all_btn = new QPushButton(QStringLiteral("Снять выбор на вкладке"), central);
    refresh_chats_btn = new QPushButton(QStringLiteral("Обновить чаты"), central);
    connect(select_all_btn, &QPushButton::clicked, this,
            [this] { set_all_checkboxes_on_current_tab(true); });
    connect(deselect_all_btn, &QPushButton::clicked, this,
            [this] { set_all_checkboxes_on_current_tab(false); });
    connect(refresh_chats_btn, &QPushButton::clicked, this, [this] { load_chats(); });
    selection_row->addWidget(select_all_btn);
    selection_row->addWidget(deselect_all_btn);
    selection_row->addWidget(refresh_chats_btn);
    layout->addLayout(selection_row);
    // The chat list takes the spare height; the closing stretch only while it is hidden.
    layout->addWidget(chat_tabs, 1);

    layout->addWidget(new QLabel(
        QStringLiteral("Ссылка на страницу VK (ID определится автоматически):"), central));

    auto* link_row = new QHBoxLayout();
    vk_url_input = new QLineEdit(central);
    vk_url_input->setPlaceholderText(QString::fromLatin1(LINK_PLACEHOLDER));
    multi_link_btn = new QPushButton(QStringLiteral("Список"), central);
    multi_link_btn->setToolTip(QStringLiteral("Ввести несколько ссылок списком"));
    connect(vk_url_input, &QLineEdit::textChanged, this, &VuZiduVevuvuv::on_vk_url_input_changed);
    connect(multi_link_btn, &QPushButton::clicked, this, &VuZiduVevuvuv::open_multi_link_dialog);
    link_row->addWidget(vk_url_input);
    link_row->addWidget(multi_link_btn);
    layout->addLayout(link_row);

    remove_user_btn = new QPushButton(QStringLiteral("ИСКЛЮЧИТЬ ПОЛЬЗОВАТЕЛЕЙ"), central);
    remove_user_btn->setMinimumHeight(50);
    connect(remove_user_btn, &QPushButton::clicked, this, [this] { remove_user(); });
    layout->addWidget(remove_user_btn);

    visible_messages_checkbox =
        new QCheckBox(QStringLiteral("Показать 250 последних сообщений при добавлении"), central);
    layout->addWidget(visible_messages_checkbox);

    add_user_btn = new QPushButton(QStringLiteral("ПРИГЛАСИТЬ ПОЛЬЗОВАТЕЛЕЙ"), central);
    add_user_btn->setMinimumHeight(50);
    connect(add_user_btn, &QPushButton::clicked, this, [this] { add_user_to_chat(); });
    layout->addWidget(add_user_btn);

    auto* progress_row = new QHBoxLayout();
    operation_progress = new QProgressBar(central);
    operation_progress->setRange(0, 100);
    operation_progress->setValue(0);
    operation_progress->setTextVisible(true);
    operation_progress->hide();
    stop_operation_btn = new QPushButton(QStringLiteral("Остановить"), central);
    stop_operation_btn->hide();
    progress_row->addWidget(operation_progress);
    progress_row->addWidget(stop_operation_btn);
    layout->addLayout(progress_row);

    status_label = new QLabel(QStringLiteral("Статус: не авторизован"), central);
    status_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(status_label);
    layout->addStretch(0);

    create_menu();
    set_ui_state(false);
}

void VuZiduVevuvuv::create_menu() {
    QMenu* tools = menuBar()->addMenu(QStringLiteral("Инструменты"));

    make_admin_action = tools->addAction(QStringLiteral("Назначить администратором"));
    make_admin_action->setStatusTip(
        QStringLiteral("Назначить выбранных пользователей администраторами в выбранных чатах"));
    connect(make_admin_action, &QAction::triggered, this, [this] { set_user_admin(); });

    check_updates_action = tools->addAction(QStringLiteral("Проверить обновления"));
    check_updates_action->setStatusTip(QStringLiteral("Проверить наличие новой версии приложения"));
    connect(check_updates_action, &QAction::triggered, this, [this] { check_for_updates(false); });

    QMenu* channel_menu = tools->addMenu(QStringLiteral("Канал обновлений"));
    update_channel_group = new QActionGroup(this);
    update_channel_group->setExclusive(true);
    const auto add_channel = [&](const QString& caption, const QString& channel) {
        QAction* action = channel_menu->addAction(caption);
        action->setCheckable(true);
        action->setChecked(update_channel == channel);
        update_channel_group->addAction(action);
        connect(action, &QAction::triggered, this, [this, channel](bool checked) {
            if (checked)
                set_update_channel(channel);
        });
        return action;
    };
    stable_channel_action =
        add_channel(QStringLiteral("Релизы (stable)"), QStringLiteral("stable"));
    beta_channel_action = add_channel(QStringLiteral("Бета (pre-release)"), QStringLiteral("beta"));

    logout_action = tools->addAction(QStringLiteral("Выйти и очистить"));
    logout_action->setStatusTip(QStringLiteral("Выйти, удалить токен и кэш"));
    connect(logout_action, &QAction::triggered, this, [this] { logout_and_clear(); });

    QMenu* help = menuBar()->addMenu(QStringLiteral("Справка"));
    QAction* about_action = help->addAction(QStringLiteral("О приложении"));
    about_action->setStatusTip(QStringLiteral("Показать информацию о приложении"));
    connect(about_action, &QAction::triggered, this, [this] { show_about_dialog(); });
}

QString VuZiduVevuvuv::about_text() const {
    const QString repository =
        update_repository_url.isEmpty()
            ? QStringLiteral("не указан")
            : QStringLiteral("<a href=\"%1\">%1</a>").arg(update_repository_url.toHtmlEscaped());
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

void VuZiduVevuvuv::closeEvent(QCloseEvent* event) {
    if (!_end_bulk_run_for_close(true)) {
        event->ignore();
        return;
    }
    _end_link_resolution();
    _end_auth_child();
    // A running update check would keep the process alive: abort its transfer and join it.
    update_prompt->stop();
    _chat_loader->stop();
    QMainWindow::closeEvent(event);
}

// An open sign-in window would outlive us; end it quietly so the process finishes cleanly.
void VuZiduVevuvuv::_end_auth_child() {
    if (!auth_process)
        return;
    auth_process->disconnect(this);
    if (auth_process->state() == QProcess::NotRunning)
        return;
    auth_process->terminate();
    if (!auth_process->waitForFinished(2000)) {
        auth_process->kill();
        auth_process->waitForFinished(2000);
    }
}
