#pragma once
// Steps the offscreen main-window tests share: a fresh registry folder per test, waits for the
// trees' delayed handlers, and the images of the Reciente page shown and opened.

#include "explorer/main/TMainForm.h"
#include "explorer/nodes/ImageNodes.h"
#include "tests/support/TestEnv.h"

#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace mainsteps {

// JT_REGISTRY points at an empty folder named after the running test.
inline void FreshRegistry(const std::string& prefix) {
    const std::string folder = jttest::TempRoot() + "/" + prefix +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    setenv("JT_REGISTRY", folder.c_str(), 1);
}

// Lets a tree's selection change reach its handler (500 ms for the explore tree).
inline void Settle() {
    QTest::qWait(600);
}

// Waits until `done` holds, for at most `limit` ms (timers run late on a loaded machine).
inline bool WaitFor(const std::function<bool()>& done, int limit = 4000) {
    for (int waited = 0; !done() && waited < limit; waited += 50)
        QTest::qWait(50);
    return done();
}

// The partition stored at `index` of an image of the Reciente page, opened and shown in the
// list as the page's current item.
inline KovaItem* OpenPartition(TMainForm& form, const std::string& image, std::uint32_t index) {
    KovaItem* jti = form.FindItemByPath(KovaNodes().recentTree, image);
    EXPECT_NE(jti, nullptr);
    if (jti == nullptr || !jti->Expand(false))
        return nullptr;
    form.PageControl->setCurrentIndex(1);
    for (KovaTreeNode child : KovaNodes().recentTree->Children(jti->treeNode))
        if (auto* p = dynamic_cast<KovaPrt*>(KovaNodes().recentTree->Data(child));
            p && p->partIndex == index) {
            form.RecentImgsTree->setCurrentItem(QtTreeView::Item(p->treeNode));
            Settle();
            return p;
        }
    return nullptr;
}

// The window shown and active, with the image on the Reciente page as its current item.
inline KovaItem* ShowWithImage(TMainForm& form, const std::string& image, int width, int height) {
    form.resize(width, height);
    form.show();
    form.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
    KovaItem* jti = form.FindItemByPath(KovaNodes().recentTree, image);
    EXPECT_NE(jti, nullptr);
    if (jti == nullptr)
        return nullptr;
    form.PageControl->setCurrentIndex(1);
    form.RecentImgsTree->setCurrentItem(QtTreeView::Item(jti->treeNode));
    Settle();
    return jti;
}

} // namespace mainsteps
