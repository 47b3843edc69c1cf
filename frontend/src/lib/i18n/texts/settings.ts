import type { Rows } from "./rows";

// The Settings page.
export const SETTINGS: Rows = {
  等待建立索引: ['Waiting to index', 'インデックス作成待ち', '인덱싱 대기 중'],
  正在建立索引: ['Building index', 'インデックスを作成中', '인덱스를 만드는 중'],
  'NTFS 索引已就绪': ['NTFS index ready', 'NTFS インデックスの準備完了', 'NTFS 인덱스 준비됨'],
  文件夹索引已就绪: ['Folder index ready', 'フォルダーのインデックスの準備完了', '폴더 인덱스 준비됨'],
  索引不可用: ['Index unavailable', 'インデックスを利用できません', '인덱스 사용 불가'],
  正在清除索引: ['Clearing index', 'インデックスを消去中', '인덱스를 지우는 중'],
  '索引已清除。自动索引已暂停。': [
    'Index cleared. Automatic indexing paused.', 'インデックスを消去しました。自動インデックス作成は一時停止中です。',
    '인덱스를 지웠습니다. 자동 인덱싱이 일시 중지되었습니다.'
  ],
  '无法清除索引。自动索引已暂停。': [
    'Couldn\'t clear index. Automatic indexing paused.',
    'インデックスを消去できませんでした。自動インデックス作成は一時停止中です。',
    '인덱스를 지우지 못했습니다. 자동 인덱싱이 일시 중지되었습니다.'
  ],
  '保存搜索权限后，Quorvane 会在后台为文件建立索引。': [
    'Quorvane indexes files in the background after you save search permissions.',
    '検索の権限を保存すると、Quorvane がバックグラウンドでファイルのインデックスを作ります。',
    '검색 권한을 저장하면 Quorvane이 백그라운드에서 파일을 인덱싱합니다.'
  ],
  'Spotlight 索引已就绪': ['Spotlight index ready', 'Spotlight インデックスの準備完了', 'Spotlight 인덱스 준비됨'],
  ' · 大小：{0}': [' · Size: {0}', ' · サイズ：{0}', ' · 크기: {0}'],
  '搜索：{0} 中的 Everything 引擎（专用实例及你正在运行的 Everything），内置索引作为后备': [
    'Search: the Everything engine in {0} (private instances and your own running Everything), the built-in index as fallback',
    '検索：{0} の Everything エンジン（専用インスタンスと実行中の Everything）、予備として内蔵インデックス',
    '검색: {0}의 Everything 엔진(전용 인스턴스와 실행 중인 Everything), 대체 수단으로 기본 제공 인덱스',
  ],
  '搜索：{0} 中的 Everything 引擎（开发配置下仅用专用实例），内置索引作为后备': [
    'Search: the Everything engine in {0} (private instances only in the development profile), the built-in index as fallback',
    '検索：{0} の Everything エンジン（開発プロファイルでは専用インスタンスのみ）、予備として内蔵インデックス',
    '검색: {0}의 Everything 엔진(개발 프로필에서는 전용 인스턴스만), 대체 수단으로 기본 제공 인덱스',
  ],
  '搜索：内置索引 — {0} 中没有 Everything 引擎（缺少 {1}）': [
    'Search: built-in index — no Everything engine in {0} ({1} is missing)',
    '検索：内蔵インデックス — {0} に Everything エンジンがありません（{1} がありません）',
    '검색: 기본 제공 인덱스 — {0}에 Everything 엔진이 없습니다({1} 없음)',
  ],
  '搜索：内置索引 — {0} 中的 {1} 是文件夹或链接，不是引擎': [
    'Search: built-in index — {1} in {0} is a folder or a link, not the engine',
    '検索：内蔵インデックス — {0} の {1} はフォルダーかリンクで、エンジンではありません',
    '검색: 기본 제공 인덱스 — {0}의 {1}은(는) 폴더나 링크이며 엔진이 아닙니다',
  ],
  '搜索：内置索引 — Everything 引擎已被 VELK_CONNECTOR_DISABLE_EVERYTHING 关闭': [
    'Search: built-in index — the Everything engine is switched off by VELK_CONNECTOR_DISABLE_EVERYTHING',
    '検索：内蔵インデックス — Everything エンジンは VELK_CONNECTOR_DISABLE_EVERYTHING でオフになっています',
    '검색: 기본 제공 인덱스 — VELK_CONNECTOR_DISABLE_EVERYTHING로 Everything 엔진이 꺼져 있습니다',
  ],
  '搜索：内置索引 — 无法确定程序所在的文件夹': [
    'Search: built-in index — the program\'s own folder is unknown',
    '検索：内蔵インデックス — プログラムのフォルダーがわかりません',
    '검색: 기본 제공 인덱스 — 프로그램 폴더를 알 수 없습니다',
  ],
  '旧版 /api 接口已启用': [
    'Legacy /api interface enabled', '旧版 /api インターフェースを有効にしました',
    '이전 버전 /api 인터페이스를 켰습니다'
  ],
  '旧版 /api 接口已停用': [
    'Legacy /api interface disabled', '旧版 /api インターフェースを無効にしました',
    '이전 버전 /api 인터페이스를 껐습니다'
  ],
  '启用旧版 /api 接口？': [
    'Enable legacy /api interface?', '旧版 /api インターフェースを有効にしますか？',
    '이전 버전 /api 인터페이스를 켤까요?'
  ],
  '仅在你仍使用早期 File Bridge 客户端时启用。这会在当前公网端点上开放 /api/*，并使用单独的旧版令牌文件。': [
    'Enable only if you still use an early File Bridge client. This exposes /api/* on the current public endpoint using a separate legacy token file.',
    '初期の File Bridge クライアントをまだ使っている場合だけ有効にしてください。現在の公開エンドポイントで /api/* を、別の旧版トークンファイルを使って公開します。',
    '초기 File Bridge 클라이언트를 아직 쓰는 경우에만 켜세요. 별도의 이전 버전 토큰 파일로 현재 공개 엔드포인트에 /api/*를 엽니다.'
  ],
  '停用旧版 /api 接口？': [
    'Disable legacy /api interface?', '旧版 /api インターフェースを無効にしますか？',
    '이전 버전 /api 인터페이스를 끌까요?'
  ],
  '旧版 /api/* 路由会立即停止并暂停连接。停用期间旧版令牌失效，本地文件会保留，以便之后重新启用。': [
    'Legacy /api/* routes will stop immediately and pause the connection. The legacy token becomes inactive while disabled, and the local file is kept if you re-enable it later.',
    '旧版の /api/* ルートはすぐに止まり、接続も一時停止します。無効の間は旧版トークンは使えず、あとで再び有効にできるようローカルのファイルは残します。',
    '이전 버전 /api/* 경로가 즉시 중지되고 연결이 일시 중지됩니다. 꺼져 있는 동안 이전 버전 토큰은 작동하지 않으며, 나중에 다시 켤 수 있도록 로컬 파일은 유지됩니다.'
  ],
  停用: ['Disable', '無効にする', '끄기'],
  显示语言: ['Display language', '表示言語', '표시 언어'],
  开机启动: ['Launch at startup', 'ログイン時に起動', '시작 시 실행'],
  '开发模式不会改动正式版的开机启动设置。': [
    'Development mode leaves production startup settings untouched.', '開発モードでは本番の起動設定は変更しません。',
    '개발 모드에서는 정식 버전의 시작 설정을 바꾸지 않습니다.'
  ],
  '无法读取开机启动设置。请重试。': [
    'Couldn\'t read startup settings. Please try again.', '起動設定を読み取れませんでした。もう一度お試しください。',
    '시작 설정을 읽지 못했습니다. 다시 시도하세요.'
  ],
  '登录时在托盘中静默启动 Quorvane。': [
    'Automatically start Quorvane silently in the tray when you sign in.',
    'サインイン時に Quorvane をトレイで静かに起動します。', '로그인할 때 Quorvane을 트레이에서 조용히 자동 시작합니다.'
  ],
  'Windows 开机启动设置已保存':
      ['Windows startup setting saved', 'Windows の起動設定を保存しました', 'Windows 시작 설정을 저장했습니다'],
  关闭时最小化到托盘: ['Minimize to tray on close', '閉じるときにトレイへ最小化', '닫을 때 트레이로 최소화'],
  '关闭窗口时让 Quorvane 继续在系统托盘中运行。': [
    'Keep Quorvane running in the system tray when closing the window.',
    'ウィンドウを閉じても Quorvane をシステムトレイで動かし続けます。',
    '창을 닫아도 Quorvane을 시스템 트레이에서 계속 실행합니다.'
  ],
  窗口偏好已保存: ['Window preferences saved', 'ウィンドウの設定を保存しました', '창 설정을 저장했습니다'],
  新版本桌面通知:
      ['Desktop notifications for new versions', '新しいバージョンのデスクトップ通知', '새 버전 데스크톱 알림'],
  '后台检查发现可用更新时发送系统通知。': [
    'Send a system notification when a background update check finds an available update.',
    'バックグラウンドの更新チェックで新しい更新が見つかったら、システム通知を送ります。',
    '백그라운드 업데이트 확인에서 업데이트를 찾으면 시스템 알림을 보냅니다.'
  ],
  更新通知偏好已保存:
      ['Update notification preference saved', '更新通知の設定を保存しました', '업데이트 알림 설정을 저장했습니다'],
  数据: ['Data', 'データ', '데이터'],
  本地数据: ['Local data', 'ローカルデータ', '로컬 데이터'],
  '保存在 {0}': ['Stored in {0}', '保存場所：{0}', '저장 위치: {0}'],
  打开文件夹: ['Open folder', 'フォルダーを開く', '폴더 열기'],
  本地文件索引: ['Local file index', 'ローカルファイルのインデックス', '로컬 파일 인덱스'],
  已开始重建索引: ['Index rebuild started', 'インデックスの再作成を開始しました', '인덱스 다시 만들기를 시작했습니다'],
  重建索引: ['Rebuild index', 'インデックスを再作成', '인덱스 다시 만들기'],
  '清除本地索引？': ['Clear the local index?', 'ローカルのインデックスを消去しますか？', '로컬 인덱스를 지울까요?'],
  '这会清除 Quorvane 的搜索索引。再次使用 Velk 搜索前，请手动重建索引。': [
    'This will clear Quorvane\'s search index. Rebuild the index manually before using Velk search again.',
    'Quorvane の検索インデックスを消去します。Velk の検索をもう一度使う前に、手動でインデックスを再作成してください。',
    'Quorvane의 검색 인덱스를 지웁니다. Velk 검색을 다시 쓰기 전에 인덱스를 직접 다시 만드세요.'
  ],
  清除索引: ['Clear index', 'インデックスを消去', '인덱스 지우기'],
  本地索引已清除: ['Local index cleared', 'ローカルのインデックスを消去しました', '로컬 인덱스를 지웠습니다'],
  重试清除索引: ['Retry clearing index', 'インデックスの消去を再試行', '인덱스 지우기 다시 시도'],
  清除本地索引: ['Clear local index', 'ローカルのインデックスを消去', '로컬 인덱스 지우기'],
  日志数据: ['Log data', 'ログデータ', '로그 데이터'],
  '保存应用活动和运行日志 · {0}': [
    'Stores app activity and runtime logs · {0}', 'アプリの操作と実行のログを保存 · {0}',
    '앱 활동과 런타임 로그 저장 · {0}'
  ],
  清除日志: ['Clear logs', 'ログを消去', '로그 지우기'],
  本地令牌: ['Local token', 'ローカルトークン', '로컬 토큰'],
  '已创建 {0} 个 Velk 令牌（仅保存哈希）': [
    '{0} Velk token(s) created (stored as hashes only)', 'Velk トークンを {0} 件作成済み（ハッシュのみ保存）',
    'Velk 토큰 {0}개 생성됨(해시만 저장)'
  ],
  '用于连接 Velk 的专用令牌（尚未创建）': [
    'Dedicated tokens for connecting Velk (none created yet)', 'Velk の接続に使う専用トークン（まだありません）',
    'Velk 연결용 전용 토큰(아직 없음)'
  ],
  '撤销所有 Velk 令牌？':
      ['Revoke all Velk tokens?', 'すべての Velk トークンを取り消しますか？', '모든 Velk 토큰을 취소할까요?'],
  '所有已创建的 Velk 令牌会立即失效。“文件权限”和旧版 File Bridge 设置保持不变。': [
    'All created Velk tokens will stop working immediately. File Access and legacy File Bridge settings remain intact.',
    '作成済みの Velk トークンはすべてすぐに使えなくなります。「ファイルアクセス」と旧版 File Bridge の設定はそのままです。',
    '만든 모든 Velk 토큰이 즉시 작동을 멈춥니다. 파일 접근과 이전 버전 File Bridge 설정은 그대로입니다.'
  ],
  '所有已创建的 Velk 令牌会立即失效。已保存的“文件权限”不会被删除。': [
    'All created Velk tokens will stop working immediately. Saved File Access permissions will not be deleted.',
    '作成済みの Velk トークンはすべてすぐに使えなくなります。保存済みの「ファイルアクセス」の権限は削除されません。',
    '만든 모든 Velk 토큰이 즉시 작동을 멈춥니다. 저장된 파일 접근 권한은 삭제되지 않습니다.'
  ],
  撤销所有令牌: ['Revoke all tokens', 'すべてのトークンを取り消す', '모든 토큰 취소'],
  '所有 Velk 令牌已撤销':
      ['All Velk tokens revoked', 'すべての Velk トークンを取り消しました', '모든 Velk 토큰을 취소했습니다'],
  管理令牌: ['Manage tokens', 'トークンを管理', '토큰 관리'],
  兼容性: ['Compatibility', '互換性', '호환성'],
  '旧版 /api 接口': ['Legacy /api interface', '旧版 /api インターフェース', '이전 버전 /api 인터페이스'],
  '仅用于兼容早期 File Bridge（/api/*）——需先在“文件权限”中保存一个所选文件夹才能启用。Quorvane v0.1.0 及以上的用户不需要。': [
    'Only for early File Bridge (/api/*) compatibility—save a selected folder under File Access to enable. Not needed for Quorvane v0.1.0+ users.',
    '初期の File Bridge（/api/*）との互換用です。有効にするには「ファイルアクセス」で選んだフォルダーを保存してください。Quorvane v0.1.0 以降の利用者には不要です。',
    '초기 File Bridge(/api/*) 호환용입니다. 켜려면 파일 접근에서 선택한 폴더를 저장하세요. Quorvane v0.1.0 이상 사용자에게는 필요 없습니다.'
  ],
  旧版文件令牌: ['Legacy file token', '旧版ファイルトークン', '이전 버전 파일 토큰'],
  '仅用于旧版 /api 路由；上面的开关关闭后立即失效': [
    'Used only for legacy /api routes; becomes inactive as soon as the switch above is turned off',
    '旧版 /api ルート専用です。上のスイッチをオフにするとすぐに使えなくなります',
    '이전 버전 /api 경로 전용이며, 위의 스위치를 끄면 즉시 작동을 멈춥니다'
  ],
  '轮换旧版文件令牌？': [
    'Rotate legacy file token?', '旧版ファイルトークンをローテーションしますか？', '이전 버전 파일 토큰을 교체할까요?'
  ],
  '当前的旧版文件令牌会立即过期。轮换后请更新旧版客户端的配置。': [
    'The current legacy file token will expire immediately. Update your legacy client configuration after rotating it.',
    '現在の旧版ファイルトークンはすぐに失効します。ローテーション後に旧版クライアントの設定を更新してください。',
    '현재 이전 버전 파일 토큰은 즉시 만료됩니다. 교체한 뒤 이전 버전 클라이언트 설정을 업데이트하세요.'
  ],
  旧版文件令牌已轮换: [
    'Legacy file token rotated', '旧版ファイルトークンをローテーションしました', '이전 버전 파일 토큰을 교체했습니다'
  ],
  日志已清除: ['Logs cleared', 'ログを消去しました', '로그를 지웠습니다'],
  '已清除已删除 Velk 的 {0} 条历史日志': [
    'Cleared {0} historical log entries from deleted Velks', '削除済み Velk の過去のログを {0} 件消去しました',
    '삭제된 Velk의 과거 로그 {0}개를 지웠습니다'
  ],
  '没有找到已删除 Velk 的历史日志': [
    'No historical logs from deleted Velks found', '削除済み Velk の過去のログは見つかりませんでした',
    '삭제된 Velk의 과거 로그를 찾지 못했습니다'
  ],
  '选择要清除的日志。此操作无法撤销。': [
    'Choose which logs to clear. This cannot be undone.', '消去するログを選んでください。元に戻せません。',
    '지울 로그를 고르세요. 되돌릴 수 없습니다.'
  ],
  '仅清除已删除 Velk 的日志':
      ['Clear deleted Velk logs only', '削除済み Velk のログだけを消去', '삭제된 Velk 로그만 지우기'],
  '删除已删除 Velk 令牌的访问日志和归档文件，保留有效 Velk 的日志和全部运行日志。': [
    'Removes access logs and archived files belonging to deleted Velk tokens while keeping active Velk logs and all runtime logs.',
    '削除済み Velk トークンのアクセスログとアーカイブファイルを削除し、有効な Velk のログとすべての実行ログは残します。',
    '삭제된 Velk 토큰의 접근 로그와 보관 파일을 지우고, 활성 Velk의 로그와 모든 런타임 로그는 유지합니다.'
  ],
  清除所有日志: ['Clear all logs', 'すべてのログを消去', '모든 로그 지우기'],
  '清空内存缓存，并删除所有本地访问日志和运行日志文件。': [
    'Clears the in-memory cache and deletes all local access and runtime log files.',
    'メモリー内のキャッシュを空にし、ローカルのアクセスログと実行ログのファイルをすべて削除します。',
    '메모리 캐시를 비우고 모든 로컬 접근 로그와 런타임 로그 파일을 삭제합니다.'
  ],
};
