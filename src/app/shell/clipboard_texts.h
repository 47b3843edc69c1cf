// The secret clipboard's failure texts, the same for both shells.
#pragma once

#include "core/base/language.h"

namespace qv::app {

inline constexpr Message kClipboardNoWindow{{"无法读取连接器窗口", "Could not read the connector window",
                                             "コネクターのウィンドウを取得できませんでした", "커넥터 창을 읽을 수 없습니다"}};
inline constexpr Message kClipboardCopyFailed{
    {"复制令牌失败，请显示密钥后手动复制", "Copying the token failed; show the secret and copy it by hand",
     "トークンのコピーに失敗しました。シークレットを表示して手動でコピーしてください",
     "토큰을 복사하지 못했습니다. 비밀 값을 표시한 뒤 직접 복사하세요"}};
// Windows: another program holds the clipboard open.
inline constexpr Message kClipboardBusy{{"剪贴板正被占用，请稍后再试", "The clipboard is busy; try again in a moment",
                                         "クリップボードが使用中です。しばらくしてからもう一度お試しください",
                                         "클립보드를 사용 중입니다. 잠시 후 다시 시도하세요"}};

}  // namespace qv::app
