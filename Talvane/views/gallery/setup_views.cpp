// The show-setup sections ("Parties & roles", "Tally") from fixtures, inside the main window's
// detail margins and scrolling.

#include <QCoreApplication>
#include <QVBoxLayout>

#include "gallery.hpp"
#include "kit/scroll_area.hpp"
#include "setup/parties_roles_view.hpp"
#include "setup/party_editor_row.hpp"
#include "setup/role_editor.hpp"
#include "setup/tally_view.hpp"
#include "views_testing/setup_rig.hpp"

namespace talvane::gallery {
namespace {

// The scroll area paints nothing of its own: the window under it gives the detail area's fill.
QWidget* inDetailArea(QWidget* view) {
    auto* scroll = new ScrollArea;
    auto* page = new QWidget;
    auto* margins = new QVBoxLayout(page);
    margins->setContentsMargins(40, 40, 40, 40);
    margins->addWidget(view);
    scroll->setWidget(page);
    auto* area = new QWidget;
    auto* fill = new QVBoxLayout(area);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(scroll);
    return area;
}

std::shared_ptr<testing::SetupRig> rigFor(const QJsonObject& fixture,
                                          std::vector<std::shared_ptr<void>>& keepAlive) {
    auto rig = std::make_shared<testing::SetupRig>();
    keepAlive.push_back(rig);
    rig->apply(fixture);
    return rig;
}

// Extra fixture keys: "addRole" and "addPartyTo" (a group) make a draft, as those buttons do;
// "typeGroup" ({"party", "text"}) types a group into a party's row without Return, and "leave"
// then moves on as Tab does; "typeRole" ({"position", "text"}) types over a role's name a letter
// at a time; "save" then presses "Save and apply".
QWidget* partiesView(const QJsonObject& fixture, std::vector<std::shared_ptr<void>>& keepAlive) {
    auto rig = rigFor(fixture, keepAlive);
    auto* view = new PartiesRolesView(rig->host);
    if (fixture.value("addRole").toBool()) view->addRole();
    if (fixture.contains("addPartyTo")) view->addParty(fixture.value("addPartyTo").toString());
    if (fixture.contains("typeGroup")) {
        const QJsonObject typed = fixture.value("typeGroup").toObject();
        if (PartyEditorRow* row = view->partyRow(typed.value("party").toString())) {
            QLineEdit* field = row->groupField();
            field->setText(typed.value("text").toString());
            emit field->textEdited(field->text());
            if (fixture.value("leave").toBool()) emit field->editingFinished();
        }
    }
    if (fixture.contains("typeRole")) {
        const QJsonObject typed = fixture.value("typeRole").toObject();
        if (RoleEditor* editor = view->roleEditor(typed.value("position").toInt())) {
            QLineEdit* field = editor->nameField();
            const QString text = typed.value("text").toString();
            for (qsizetype letters = 1; letters <= text.size(); ++letters) {
                field->setText(text.left(letters));
                emit field->textEdited(field->text());
                QCoreApplication::processEvents();
            }
        }
    }
    if (fixture.value("save").toBool()) view->saveAndApply();
    QCoreApplication::processEvents();
    return inDetailArea(view);
}

// The confirmation of "Replace everything with <name>", for the template named by "replace".
QWidget* replaceConfirmation(const QJsonObject& fixture,
                             std::vector<std::shared_ptr<void>>& keepAlive) {
    auto rig = rigFor(fixture, keepAlive);
    auto view = std::make_shared<PartiesRolesView>(rig->host);
    keepAlive.push_back(view);
    for (const ShowTemplate& showTemplate : ShowTemplate::builtIn())
        if (showTemplate.name == fixture.value("replace").toString())
            view->askToReplace(showTemplate);
    ConfirmDialog* dialog = view->replaceConfirmation();
    // The gallery shows the dialog as a window of its own, and closes it by deleting it.
    dialog->hide();
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    return dialog;
}

// Extra fixture key: "typed", the address field's text.
QWidget* tallyView(const QJsonObject& fixture, std::vector<std::shared_ptr<void>>& keepAlive) {
    auto rig = rigFor(fixture, keepAlive);
    auto* view = new TallyView(rig->host);
    if (fixture.contains("typed")) view->addressField()->setText(fixture.value("typed").toString());
    return inDetailArea(view);
}

const Registration parties("parties", partiesView, detailAreaSizes);
const Registration tally("tally", tallyView, detailAreaSizes);
const Registration replace("replace", replaceConfirmation);

}  // namespace
}  // namespace talvane::gallery
