// Labels over the board: move numbers of a finished game, and the scorer's values.
#include <string>

#include "game/GameMenu.h"
#include "platform/engine/base/Log.h"

namespace tetrad {

std::vector<Object*> GameMenu::LiveLabels() const {
    std::vector<Object*> out;
    if (Object* orders = Child("orders")) {
        out.reserve(orders->ChildCount());
        for (const auto& child : orders->Children()) {
            if (!child->DestroyPending()) {
                out.push_back(child.get());
            }
        }
    }
    return out;
}

Object* GameMenu::NewLabel(Object* orders, Object* like) {
    // One template read per overlay; the rest are copies of the first label.
    return like ? like->Clone(orders) : Tool::LoadTr(order_obj, orders);
}

void GameMenu::ShowOrderText() {
    Object* orders = Child("orders");
    if (!orders || !LiveLabels().empty()) {
        return;
    }
    // The numbers say which stone came last; the marker would cover the last one's.
    if (rec_sign) {
        rec_sign->SetShown(false);
    }
    Object* first = nullptr;
    for (std::size_t k = 0; k < order_trs.size(); ++k) {
        Object* label = NewLabel(orders, first);
        if (!first) {
            first = label;
        }
        if (Text* text = label->GetInChildren<Text>(true)) {
            text->text = std::to_string(k);
        }
        label->SetWorldPosition(order_trs[k]->WorldPosition());
    }
}

void GameMenu::ShowScore() {
    if (!showScore) {
        return;
    }
    ChessBoard& b = GetBoard();
    const int m = b.GetMaxScore(nextChessType, true);
    Object* orders = Child("orders");
    if (!orders) {
        return;
    }
    std::vector<Object*> labels = LiveLabels();
    if (labels.empty()) {
        for (int i = 0; i < ChessBoard::dataLenght; ++i) {
            labels.push_back(NewLabel(orders, labels.empty() ? nullptr : labels.front()));
        }
    }
    for (int i = 0; i < ChessBoard::dataLenght && static_cast<std::size_t>(i) < labels.size();
         ++i) {
        Object* label = labels[static_cast<std::size_t>(i)];
        if (Text* text = label->GetInChildren<Text>(true)) {
            text->text = std::to_string(b.scores[static_cast<std::size_t>(i)]);
        }
        if (Object* cell = CellAt(i)) {
            label->SetWorldPosition(cell->WorldPosition());
        }
    }
    const int best = b.GetBestIndex(nextChessType, 1);
    if (best < 0) {
        return;
    }
    tetrad::Log::Info("next type=" + std::to_string(nextChessType) +
                      ",max score=" + std::to_string(m) + ",best index=" + std::to_string(best) +
                      ",score=" + std::to_string(b.scores[static_cast<std::size_t>(best)]));
}

void GameMenu::ClearOrderText() {
    order_trs.clear();
    if (Object* orders = Child("orders")) {
        // Copied first: without a running engine Discard takes the child out at once.
        const std::vector<std::shared_ptr<Object>> labels = orders->Children();
        for (const auto& child : labels) {
            Discard(child.get());
        }
    }
}

}  // namespace tetrad
