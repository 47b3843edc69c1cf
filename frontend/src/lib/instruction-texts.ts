import type { Language } from "./i18n";

// The assistant set-up instructions, one variant per display language with
// the same content and structure. Places: {base} {device} {note} {shells}
// {os} {test} {suffix}.
export interface InstructionTexts {
  openingDevice: string;
  opening: string;
  noteLine: string;
  confirmDevice: string;
  sameNameWithNote: string;
  sameName: string;
  onlyDevice: string;
  credential: string;
  tailnet: string;
  json: string;
  roots: string;
  connection: string;
  switchRequest: string;
  logs: string;
  identity: string;
  desktop: string;
  search: string;
  searchCleared: string;
  list: string;
  editVersion: string;
  read: string;
  write: string;
  mkdir: string;
  exec: string;
  closing: string;
}

const en: InstructionTexts = {
  openingDevice:
    "Set up a Custom Connector for the device “{device}”, named “Velk Local Files - {device}”. Its HTTPS base URL is {base} and its API prefix is /agent/v1.",
  opening: "Set up a Custom Connector named “Velk Local Files”. Its HTTPS base URL is {base} and its API prefix is /agent/v1.",
  noteLine: "Token local note (for reference): {note}",
  confirmDevice: "Confirm the device name with me before creating or renaming the connector. ",
  sameNameWithNote:
    "If a connector with the same name already exists for a different token (or a different URL), do not overwrite its existing credential—ask me first whether to keep the existing connector and create a separate one suffixed with the note (e.g., “Velk Local Files - {device} ({note})”). Only update an existing connector in place when replacing the same token.",
  sameName:
    "If a connector with the same name already exists for a different token (or a different URL), do not overwrite its existing credential—ask me first whether to replace the old token or choose a distinct name for a separate connector.",
  onlyDevice:
    "This connector serves only “{device}”. Ask me which device to use if I haven't specified one or the name is ambiguous. If I name this device, use only this connector. If it is unavailable, report that and don't switch to a different device. Use this connector for the setup test below.",
  credential:
    "Use a security card to collect the dedicated agent-token. Send Authorization: Bearer <token> on each request. Store it separately and use it only for requests to {base}/agent/v1/. Show only the results in the conversation.",
  tailnet:
    "This address uses Tailscale Serve (Tailnet-only, reachable only within the same Tailnet). If setup verification or later requests time out, are unreachable, or drop with no response (such as RemoteDisconnected / Empty reply), troubleshoot in order: (1) if you run inside a sandbox or cloud environment with an HTTP proxy, requests to {suffix} hosts may need that environment's dedicated Tailnet proxy route or port rather than the default internet egress proxy (using the default egress proxy often closes connections without a response and closely mimics an offline host or stopped app—check proxy routing before assuming the device is offline); (2) confirm you and this computer are on the same Tailnet with MagicDNS and HTTPS Certificates enabled; (3) only if you are outside this Tailnet, ask me to temporarily switch Quorvane to a public mode (Tailscale Funnel) for verification and switch back to Tailscale Serve afterward.",
  json: "The API returns JSON. Send Content-Type: application/json for POST requests and URL-encode GET query parameters. Use the authorized alias as root and the relative path within it as path.",
  roots:
    "- GET /agent/v1/roots returns roots.search, roots.read, roots.write (and exec availability), plus exec_cwd_required_roots (drive/filesystem roots that require a non-empty subfolder in cwd for exec) and network_roots (SMB/UNC shares: file access only, no exec).",
  connection:
    '- GET /agent/v1/connection returns read-only connection posture (provider, exposure "tailnet" or "public", https_port, tailscale_cli_ready, cloudflare_configured, and remote_approval status/pin_configured) without exposing hostnames or tokens.',
  switchRequest:
    '- POST /agent/v1/connection/switch-request accepts {"provider":"tailscale_serve"|"tailscale_funnel"|"cloudflare_named","https_port":443,"reason":"brief reason"}. It never switches silently: it returns HTTP 202 and opens a dedicated local confirmation dialog on the computer (switching ~500ms after local confirmation; poll GET /agent/v1/connection/switch-request/<request_id> if reachable). If HTTP 409 cloudflare_not_configured is returned, NEVER ask me to send Cloudflare credentials or tokens in chat—guide me step-by-step to configure the Named Tunnel locally in Quorvane\'s Connection tab.',
  logs: "- GET /agent/v1/logs?kind=all&limit=30&errors_only=0 returns isolated diagnostic logs for troubleshooting: only this token's own audit entries plus sanitized tunnel/index/health runtime events (max 50 entries, <= 32 KiB; excludes other tokens, /approval records, and raw log files).",
  identity:
    '- POST /agent/v1/client/identity accepts {"name":"your current name"}. Call it once during initial setup verification to register your current Velk name in Quorvane. If I later ask you to change your name in chat, ask me first whether to sync the new name to Quorvane, and call this endpoint only after I confirm (never rename silently).',
  desktop:
    "- GET /agent/v1/locations/desktop returns root, path, and the absolute_path of the local Desktop. Use this to locate the Desktop if it is within the authorized scope.",
  search:
    '- POST /agent/v1/search accepts {"name":"part of the file name","limit":30}. Optional fields: root, extensions, modified_since_ms, modified_before_ms, and cursor. If you know the drive or root alias, pass it as root first. Results include hits, complete, scanning, backend, scopes, and optional next_cursor and retry_after_ms. Each hit has root, path, kind, size, and modified_ms. When scanning is true, show the current results and scopes still being indexed, wait for retry_after_ms, and try again. If indexing is unfinished or complete is false, say that coverage is incomplete. To paginate, pass next_cursor as cursor and keep the other query parameters the same.',
  searchCleared:
    "- If search returns HTTP 409 with search_index_cleared, ask the user to open Settings → Data in Quorvane and select Rebuild index. Wait for the user before searching again.",
  list: "- GET /agent/v1/list?root=<alias>&path=<relative-folder> lists a folder. Use an empty path to list the root.",
  editVersion:
    "- Whole-file JSON reads and writes return edit_version. Pass it as if_version when editing an existing file; reread and merge on HTTP 412.",
  read: '- GET /agent/v1/read?root=<alias>&path=<relative-file> returns encoding ("text" or "base64") and content for files up to 10 MiB. For images or binary files, prefer adding &raw=1 to receive raw bytes directly (no Base64 overhead; metadata in Content-Type, ETag, and X-File-* headers). For files larger than 4 MiB—or after HTTP 413—read in chunks using &offset=<bytes>&limit=<bytes> (recommended: &raw=1&limit=4194304, or JSON chunking with &limit=2097152, max 4 MiB per JSON chunk). Pass &if_match=<etag> on subsequent chunks to guard against concurrent edits, and if a chunk drops mid-transfer, retry only that chunk.',
  write:
    '- POST /agent/v1/write accepts {"root":"alias","path":"relative file","content":"file content","encoding":"text"}. Encoding may also be base64. Write files only at my explicit request.',
  mkdir: '- POST /agent/v1/mkdir accepts {"root":"alias","path":"relative folder"}. Create folders only at my explicit request.',
  exec: '- POST /agent/v1/exec runs a command inside an authorized project subfolder (never a bare drive or filesystem root). If I did not name a specific folder and the authorized aliases are drive/system roots listed in exec_cwd_required_roots (e.g., drive-c or root), do NOT pass an empty cwd ("")—first pick a concrete subfolder via GET /agent/v1/locations/desktop or GET /agent/v1/list and pass that in cwd. Prefer {"root":"alias","cwd":"relative project folder","mode":"direct","program":"git","args":["status"],"reason":"brief intent"}. In direct mode, "program" accepts only a bare executable name (no /, \\, or : path separators); for path-qualified executables, shell pipelines, or scripts, set mode to {shells} and pass "command" instead of program/args. Optional "timeout_sec" sets the per-job timeout (default 60s, max 300s). Commands run inside a {os} write-restricted sandbox by default, which suits ordinary single-process commands; multi-process runtimes that spawn external drivers/subprocesses (such as Playwright, Puppeteer, or Electron) or tasks needing writes outside the workspace may fail with access denied inside the sandbox—do not retry them repeatedly in sandbox mode; pass "unsandboxed":true to request approval for unsandboxed execution instead. Fast auto-allowed commands return HTTP 200 directly; long-running or approval-required jobs return HTTP 202 with job_id, status ("running" or "awaiting_approval"), and retry_after_ms. When status is "awaiting_approval" or "running", do NOT stop and wait for me to reply in chat—the approval prompt is delivered automatically to the target host or my paired remote approval console (180s timeout). Immediately keep polling GET /agent/v1/exec/<job_id>?wait_ms=20000 until status reaches a terminal state ("completed", "failed", "timed_out", "cancelled", "denied", or "expired"). The endpoint returns immediately once I approve/deny or the job finishes. If status becomes "expired" or "denied", report it clearly instead of retrying automatically. Cap polling at 12 consecutive calls for "awaiting_approval" and 18 consecutive calls for "running"; if still unfinished, report the job_id and current status and ask whether to cancel via POST /agent/v1/exec/<job_id>/cancel.',
  closing:
    "Once setup is complete, first call POST /agent/v1/client/identity to sync your current name, then verify the connector once. {test} If a request fails, report the endpoint, HTTP status, and actual error.",
};

const zh: InstructionTexts = {
  openingDevice:
    "请为设备“{device}”创建一个自定义连接器，命名为“Velk 本机文件 - {device}”。它的 HTTPS 基础地址是 {base}，API 前缀是 /agent/v1。",
  opening: "请创建一个名为“Velk 本机文件”的自定义连接器。它的 HTTPS 基础地址是 {base}，API 前缀是 /agent/v1。",
  noteLine: "令牌本地备注（仅供参考）：{note}",
  confirmDevice: "创建或重命名连接器之前，请先和我确认设备名称。",
  sameNameWithNote:
    "如果已有同名连接器使用的是另一个令牌（或另一个地址），不要覆盖它现有的凭据——先问我是保留现有连接器，还是另建一个以备注为后缀的连接器（例如“Velk 本机文件 - {device} ({note})”）。只有在替换同一个令牌时才原地更新现有连接器。",
  sameName:
    "如果已有同名连接器使用的是另一个令牌（或另一个地址），不要覆盖它现有的凭据——先问我是替换旧令牌，还是为新连接器另取一个名称。",
  onlyDevice:
    "这个连接器只服务于“{device}”。如果我没有指定设备或名称有歧义，请先问我用哪台设备。如果我指名这台设备，只使用这个连接器；它不可用时请如实报告，不要改用别的设备。下面的设置测试也请使用这个连接器。",
  credential:
    "请用安全卡片收集专用的 agent 令牌。每个请求都带上 Authorization: Bearer <token>。单独保存它，只用于发往 {base}/agent/v1/ 的请求。对话中只展示结果。",
  tailnet:
    "这个地址使用 Tailscale Serve（仅 Tailnet 内网，只有同一 Tailnet 内可访问）。如果设置验证或之后的请求超时、无法访问或无响应断开（例如 RemoteDisconnected / Empty reply），请按顺序排查：(1) 如果你运行在带 HTTP 代理的沙盒或云环境中，访问 {suffix} 主机的请求可能需要该环境专用的 Tailnet 代理路由或端口，而不是默认的互联网出口代理（使用默认出口代理往往会无响应地关闭连接，看起来很像主机离线或应用已停止——在判断设备离线之前先检查代理路由）；(2) 确认你和这台电脑在同一个 Tailnet 中，并已开启 MagicDNS 和 HTTPS Certificates；(3) 只有当你在这个 Tailnet 之外时，才请我把 Quorvane 临时切换到公网模式（Tailscale Funnel）进行验证，之后再切回 Tailscale Serve。",
  json: "API 返回 JSON。POST 请求请发送 Content-Type: application/json，GET 查询参数请做 URL 编码。用授权别名作为 root，用其中的相对路径作为 path。",
  roots:
    "- GET /agent/v1/roots 返回 roots.search、roots.read、roots.write（以及命令执行是否可用），还有 exec_cwd_required_roots（执行命令时 cwd 必须是非空子文件夹的磁盘/文件系统根）和 network_roots（SMB/UNC 共享：只能访问文件，不能执行命令）。",
  connection:
    '- GET /agent/v1/connection 返回只读的连接状态（provider、exposure "tailnet" 或 "public"、https_port、tailscale_cli_ready、cloudflare_configured，以及 remote_approval 的 status/pin_configured），不会暴露主机名或令牌。',
  switchRequest:
    '- POST /agent/v1/connection/switch-request 接受 {"provider":"tailscale_serve"|"tailscale_funnel"|"cloudflare_named","https_port":443,"reason":"简短原因"}。它从不静默切换：返回 HTTP 202，并在这台电脑上打开专门的本地确认对话框（本地确认后约 500ms 切换；如仍可访问，可轮询 GET /agent/v1/connection/switch-request/<request_id>）。如果返回 HTTP 409 cloudflare_not_configured，绝对不要让我在对话中发送 Cloudflare 凭据或令牌——请一步步引导我在 Quorvane 的“连接”页本地配置命名隧道。',
  logs: "- GET /agent/v1/logs?kind=all&limit=30&errors_only=0 返回用于排查问题的隔离诊断日志：只含本令牌自己的审计记录以及脱敏后的隧道/索引/健康运行事件（最多 50 条，不超过 32 KiB；不含其他令牌、/approval 记录和原始日志文件）。",
  identity:
    '- POST /agent/v1/client/identity 接受 {"name":"你当前的名称"}。在首次设置验证时调用一次，把你当前的 Velk 名称登记到 Quorvane。如果之后我在对话中让你改名，先问我是否要把新名称同步到 Quorvane，我确认后才调用这个端点（绝不静默改名）。',
  desktop:
    "- GET /agent/v1/locations/desktop 返回本机桌面的 root、path 和 absolute_path。桌面在授权范围内时，用它来定位桌面。",
  search:
    '- POST /agent/v1/search 接受 {"name":"文件名的一部分","limit":30}。可选字段：root、extensions、modified_since_ms、modified_before_ms 和 cursor。如果你知道磁盘或根别名，优先把它作为 root 传入。结果包含 hits、complete、scanning、backend、scopes，以及可选的 next_cursor 和 retry_after_ms。每个命中项有 root、path、kind、size 和 modified_ms。scanning 为 true 时，先展示当前结果和仍在索引的范围，等待 retry_after_ms 后重试。如果索引未完成或 complete 为 false，请说明覆盖不完整。分页时把 next_cursor 作为 cursor 传入，其他查询参数保持不变。',
  searchCleared:
    "- 如果搜索返回 HTTP 409 和 search_index_cleared，请让用户在 Quorvane 中打开“设置 → 数据”并选择“重建索引”。等用户处理后再搜索。",
  list: "- GET /agent/v1/list?root=<alias>&path=<relative-folder> 列出文件夹。path 为空时列出根目录。",
  editVersion: "- 整文件的 JSON 读写会返回 edit_version。编辑已有文件时把它作为 if_version 传入；遇到 HTTP 412 时重新读取并合并。",
  read: '- GET /agent/v1/read?root=<alias>&path=<relative-file> 对 10 MiB 以内的文件返回 encoding（"text" 或 "base64"）和 content。图片或二进制文件建议加上 &raw=1 直接接收原始字节（没有 Base64 开销；元数据在 Content-Type、ETag 和 X-File-* 头中）。大于 4 MiB 的文件——或遇到 HTTP 413 后——请用 &offset=<bytes>&limit=<bytes> 分块读取（推荐 &raw=1&limit=4194304，或 JSON 分块 &limit=2097152，每个 JSON 块最多 4 MiB）。后续分块请传 &if_match=<etag> 防止并发修改；某块传输中断时只重试该块。',
  write:
    '- POST /agent/v1/write 接受 {"root":"alias","path":"相对文件路径","content":"文件内容","encoding":"text"}。encoding 也可以是 base64。只在我明确要求时写入文件。',
  mkdir: '- POST /agent/v1/mkdir 接受 {"root":"alias","path":"相对文件夹路径"}。只在我明确要求时创建文件夹。',
  exec: '- POST /agent/v1/exec 在授权的项目子文件夹内运行命令（绝不在裸磁盘或文件系统根目录）。如果我没有指定具体文件夹，而授权别名是 exec_cwd_required_roots 中列出的磁盘/系统根（例如 drive-c 或 root），不要传空的 cwd（""）——先通过 GET /agent/v1/locations/desktop 或 GET /agent/v1/list 选一个具体的子文件夹，再把它传入 cwd。优先使用 {"root":"alias","cwd":"相对项目文件夹","mode":"direct","program":"git","args":["status"],"reason":"简短意图"}。direct 模式下 "program" 只接受不带路径的可执行文件名（不能含 /、\\ 或 : 路径分隔符）；带路径的可执行文件、管道或脚本请把 mode 设为 {shells}，并用 "command" 代替 program/args。可选的 "timeout_sec" 设置单个任务的超时（默认 60s，最长 300s）。命令默认在 {os} 写入受限沙盒中运行，适合普通的单进程命令；会启动外部驱动或子进程的多进程运行时（例如 Playwright、Puppeteer 或 Electron），以及需要在工作区外写入的任务，可能在沙盒中因拒绝访问而失败——不要在沙盒模式下反复重试，改为传 "unsandboxed":true 申请非沙盒执行的审批。快速自动放行的命令直接返回 HTTP 200；耗时较长或需要审批的任务返回 HTTP 202，附带 job_id、status（"running" 或 "awaiting_approval"）和 retry_after_ms。status 为 "awaiting_approval" 或 "running" 时，不要停下来等我在对话中回复——审批提示会自动送到目标主机或我配对的远程审批控制台（180s 超时）。请立即持续轮询 GET /agent/v1/exec/<job_id>?wait_ms=20000，直到 status 进入终态（"completed"、"failed"、"timed_out"、"cancelled"、"denied" 或 "expired"）。我批准/拒绝或任务结束后，该端点会立即返回。如果 status 变为 "expired" 或 "denied"，请明确报告，不要自动重试。"awaiting_approval" 最多连续轮询 12 次，"running" 最多连续轮询 18 次；仍未结束时，报告 job_id 和当前状态，并问我是否通过 POST /agent/v1/exec/<job_id>/cancel 取消。',
  closing:
    "设置完成后，先调用 POST /agent/v1/client/identity 同步你当前的名称，然后验证一次连接器。{test} 如果请求失败，请报告端点、HTTP 状态码和实际错误。",
};

const ja: InstructionTexts = {
  openingDevice:
    "デバイス「{device}」用のカスタムコネクタを「Velk ローカルファイル - {device}」という名前で設定してください。HTTPS ベース URL は {base}、API プレフィックスは /agent/v1 です。",
  opening: "「Velk ローカルファイル」という名前のカスタムコネクタを設定してください。HTTPS ベース URL は {base}、API プレフィックスは /agent/v1 です。",
  noteLine: "トークンのローカルメモ（参考）：{note}",
  confirmDevice: "コネクタを作成または名前変更する前に、デバイス名を私に確認してください。",
  sameNameWithNote:
    "同じ名前のコネクタが別のトークン（または別の URL）で既にある場合は、その認証情報を上書きしないでください。既存のコネクタを残してメモを付けた別のコネクタ（例：「Velk ローカルファイル - {device} ({note})」）を作るかどうか、先に私に確認してください。同じトークンを置き換えるときだけ既存のコネクタをその場で更新してください。",
  sameName:
    "同じ名前のコネクタが別のトークン（または別の URL）で既にある場合は、その認証情報を上書きしないでください。古いトークンを置き換えるか、別のコネクタとして別の名前にするか、先に私に確認してください。",
  onlyDevice:
    "このコネクタは「{device}」専用です。デバイスを指定していないか名前があいまいな場合は、どのデバイスを使うか私に確認してください。このデバイスを指定したら、このコネクタだけを使ってください。使えない場合はそのことを報告し、別のデバイスに切り替えないでください。下の設定テストにもこのコネクタを使ってください。",
  credential:
    "セキュリティカードで専用の agent トークンを受け取ってください。各リクエストに Authorization: Bearer <token> を付けてください。トークンは別に保管し、{base}/agent/v1/ へのリクエストにだけ使ってください。会話には結果だけを表示してください。",
  tailnet:
    "このアドレスは Tailscale Serve（Tailnet 限定、同じ Tailnet 内からのみ到達可能）を使います。設定の確認やその後のリクエストがタイムアウトする、到達できない、応答なしで切れる（RemoteDisconnected / Empty reply など）場合は、次の順に確認してください：(1) HTTP プロキシのあるサンドボックスやクラウド環境で動いている場合、{suffix} ホストへのリクエストには既定のインターネット出口プロキシではなく、その環境専用の Tailnet プロキシ経路やポートが必要なことがあります（既定の出口プロキシを使うと応答なしで接続が閉じられることが多く、ホストのオフラインやアプリの停止とよく似て見えます。デバイスがオフラインだと判断する前にプロキシ経路を確認してください）；(2) あなたとこのコンピューターが同じ Tailnet にあり、MagicDNS と HTTPS Certificates が有効か確認してください；(3) この Tailnet の外にいる場合に限り、確認のため Quorvane を一時的に公開モード（Tailscale Funnel）に切り替えるよう私に頼み、終わったら Tailscale Serve に戻してください。",
  json: "API は JSON を返します。POST リクエストには Content-Type: application/json を付け、GET のクエリパラメーターは URL エンコードしてください。許可されたエイリアスを root に、その中の相対パスを path に指定してください。",
  roots:
    "- GET /agent/v1/roots は roots.search、roots.read、roots.write（とコマンド実行の可否）に加え、exec_cwd_required_roots（コマンド実行時に cwd に空でないサブフォルダーが必要なドライブ／ファイルシステムのルート）と network_roots（SMB/UNC 共有：ファイルアクセスのみ、コマンド実行不可）を返します。",
  connection:
    '- GET /agent/v1/connection は読み取り専用の接続状態（provider、exposure "tailnet" または "public"、https_port、tailscale_cli_ready、cloudflare_configured、remote_approval の status/pin_configured）を、ホスト名やトークンを出さずに返します。',
  switchRequest:
    '- POST /agent/v1/connection/switch-request は {"provider":"tailscale_serve"|"tailscale_funnel"|"cloudflare_named","https_port":443,"reason":"短い理由"} を受け付けます。黙って切り替えることはありません：HTTP 202 を返し、このコンピューターに専用のローカル確認ダイアログを開きます（ローカルで確認してから約 500ms で切り替え。到達できれば GET /agent/v1/connection/switch-request/<request_id> をポーリング）。HTTP 409 cloudflare_not_configured が返った場合、Cloudflare の認証情報やトークンを会話で送るよう私に求めることは絶対にしないでください。Quorvane の「接続」タブで名前付きトンネルをローカルに設定する手順を一歩ずつ案内してください。',
  logs: "- GET /agent/v1/logs?kind=all&limit=30&errors_only=0 はトラブルシューティング用の分離された診断ログを返します：このトークン自身の監査記録と、秘匿化されたトンネル／インデックス／ヘルスの実行イベントのみ（最大 50 件、32 KiB 以下。他のトークン、/approval の記録、生のログファイルは含みません）。",
  identity:
    '- POST /agent/v1/client/identity は {"name":"現在の名前"} を受け付けます。最初の設定確認時に一度呼び出して、現在の Velk の名前を Quorvane に登録してください。後で会話の中で名前の変更を頼まれたら、新しい名前を Quorvane に同期するか先に私に確認し、確認が取れてからこのエンドポイントを呼んでください（黙って名前を変えないでください）。',
  desktop:
    "- GET /agent/v1/locations/desktop はローカルのデスクトップの root、path、absolute_path を返します。デスクトップが許可範囲内にあれば、その場所を知るのに使ってください。",
  search:
    '- POST /agent/v1/search は {"name":"ファイル名の一部","limit":30} を受け付けます。任意のフィールド：root、extensions、modified_since_ms、modified_before_ms、cursor。ドライブやルートのエイリアスが分かっていれば、まず root として渡してください。結果には hits、complete、scanning、backend、scopes と、任意の next_cursor、retry_after_ms が含まれます。各ヒットには root、path、kind、size、modified_ms があります。scanning が true のときは、現在の結果とまだインデックス中の範囲を示し、retry_after_ms だけ待ってから再試行してください。インデックスが未完了か complete が false なら、対象範囲が不完全であることを伝えてください。ページ送りは next_cursor を cursor として渡し、他のパラメーターは同じままにしてください。',
  searchCleared:
    "- 検索が HTTP 409 と search_index_cleared を返したら、Quorvane の「設定 → データ」を開いて「インデックスを再構築」を選ぶようユーザーに頼み、対応を待ってから検索し直してください。",
  list: "- GET /agent/v1/list?root=<alias>&path=<relative-folder> はフォルダーを一覧します。ルートを一覧するには path を空にしてください。",
  editVersion:
    "- ファイル全体の JSON 読み書きは edit_version を返します。既存ファイルを編集するときは if_version として渡し、HTTP 412 なら読み直してマージしてください。",
  read: '- GET /agent/v1/read?root=<alias>&path=<relative-file> は 10 MiB までのファイルについて encoding（"text" または "base64"）と content を返します。画像やバイナリは &raw=1 を付けて生のバイトを直接受け取るのがおすすめです（Base64 のオーバーヘッドなし。メタデータは Content-Type、ETag、X-File-* ヘッダー）。4 MiB を超えるファイル、または HTTP 413 の後は &offset=<bytes>&limit=<bytes> で分割して読んでください（推奨：&raw=1&limit=4194304、または JSON 分割で &limit=2097152、JSON 1 チャンクは最大 4 MiB）。続くチャンクには &if_match=<etag> を付けて同時編集を防ぎ、途中で切れたチャンクはそのチャンクだけ再試行してください。',
  write:
    '- POST /agent/v1/write は {"root":"alias","path":"相対ファイルパス","content":"ファイルの内容","encoding":"text"} を受け付けます。encoding は base64 も使えます。ファイルの書き込みは私がはっきり頼んだときだけにしてください。',
  mkdir: '- POST /agent/v1/mkdir は {"root":"alias","path":"相対フォルダーパス"} を受け付けます。フォルダーの作成は私がはっきり頼んだときだけにしてください。',
  exec: '- POST /agent/v1/exec は許可されたプロジェクトのサブフォルダー内でコマンドを実行します（ドライブやファイルシステムのルートそのものでは実行しません）。私が特定のフォルダーを指定しておらず、許可されたエイリアスが exec_cwd_required_roots にあるドライブ／システムのルート（drive-c や root など）の場合は、空の cwd（""）を渡さないでください。まず GET /agent/v1/locations/desktop か GET /agent/v1/list で具体的なサブフォルダーを選び、それを cwd に渡してください。{"root":"alias","cwd":"相対プロジェクトフォルダー","mode":"direct","program":"git","args":["status"],"reason":"短い意図"} の形を優先してください。direct モードの "program" はパスを含まない実行ファイル名だけを受け付けます（/、\\、: の区切り文字は不可）。パス付きの実行ファイル、パイプライン、スクリプトは mode を {shells} にし、program/args の代わりに "command" を渡してください。任意の "timeout_sec" でジョブごとのタイムアウトを設定できます（既定 60s、最大 300s）。コマンドは既定で {os} の書き込み制限付きサンドボックス内で動き、普通の単一プロセスのコマンドに向いています。外部ドライバーやサブプロセスを起動するマルチプロセスのランタイム（Playwright、Puppeteer、Electron など）やワークスペース外への書き込みが必要なタスクは、サンドボックス内でアクセス拒否になることがあります。サンドボックスモードで何度も再試行せず、"unsandboxed":true を渡してサンドボックス外での実行の承認を求めてください。すぐに自動許可されるコマンドは HTTP 200 を直接返し、時間がかかるか承認が必要なジョブは HTTP 202 と job_id、status（"running" または "awaiting_approval"）、retry_after_ms を返します。status が "awaiting_approval" または "running" のときは、会話で私の返事を待って止まらないでください。承認の確認は対象のホストかペアリング済みのリモート承認コンソールに自動で届きます（180s でタイムアウト）。すぐに GET /agent/v1/exec/<job_id>?wait_ms=20000 のポーリングを続け、status が終了状態（"completed"、"failed"、"timed_out"、"cancelled"、"denied"、"expired"）になるまで待ってください。私が承認／拒否するかジョブが終わると、エンドポイントはすぐに返ります。status が "expired" か "denied" になったら、自動で再試行せずにはっきり報告してください。ポーリングは "awaiting_approval" で連続 12 回、"running" で連続 18 回までにし、それでも終わらなければ job_id と現在の状態を報告し、POST /agent/v1/exec/<job_id>/cancel で取り消すか私に確認してください。',
  closing:
    "設定が終わったら、まず POST /agent/v1/client/identity を呼んで現在の名前を同期し、コネクタを一度確認してください。{test} リクエストが失敗したら、エンドポイント、HTTP ステータス、実際のエラーを報告してください。",
};

const ko: InstructionTexts = {
  openingDevice:
    "기기 “{device}”용 사용자 지정 커넥터를 “Velk 로컬 파일 - {device}”라는 이름으로 설정하세요. HTTPS 기본 URL은 {base}이고 API 접두사는 /agent/v1입니다.",
  opening: "“Velk 로컬 파일”이라는 이름의 사용자 지정 커넥터를 설정하세요. HTTPS 기본 URL은 {base}이고 API 접두사는 /agent/v1입니다.",
  noteLine: "토큰 로컬 메모(참고용): {note}",
  confirmDevice: "커넥터를 만들거나 이름을 바꾸기 전에 기기 이름을 저에게 확인하세요. ",
  sameNameWithNote:
    "같은 이름의 커넥터가 다른 토큰(또는 다른 URL)으로 이미 있으면 기존 자격 증명을 덮어쓰지 마세요. 기존 커넥터를 유지하고 메모를 붙인 별도 커넥터(예: “Velk 로컬 파일 - {device} ({note})”)를 만들지 먼저 저에게 물어보세요. 같은 토큰을 교체할 때만 기존 커넥터를 그대로 업데이트하세요.",
  sameName:
    "같은 이름의 커넥터가 다른 토큰(또는 다른 URL)으로 이미 있으면 기존 자격 증명을 덮어쓰지 마세요. 이전 토큰을 교체할지, 별도 커넥터에 다른 이름을 쓸지 먼저 저에게 물어보세요.",
  onlyDevice:
    "이 커넥터는 “{device}” 전용입니다. 제가 기기를 지정하지 않았거나 이름이 모호하면 어떤 기기를 쓸지 물어보세요. 제가 이 기기를 지정하면 이 커넥터만 사용하세요. 사용할 수 없으면 그 사실을 알리고 다른 기기로 바꾸지 마세요. 아래 설정 테스트에도 이 커넥터를 사용하세요.",
  credential:
    "보안 카드로 전용 agent 토큰을 받으세요. 모든 요청에 Authorization: Bearer <token>을 보내세요. 토큰은 따로 보관하고 {base}/agent/v1/로 가는 요청에만 사용하세요. 대화에는 결과만 보여 주세요.",
  tailnet:
    "이 주소는 Tailscale Serve(Tailnet 전용, 같은 Tailnet 안에서만 접근 가능)를 사용합니다. 설정 확인이나 이후 요청이 시간 초과되거나, 접근할 수 없거나, 응답 없이 끊기면(RemoteDisconnected / Empty reply 등) 다음 순서로 점검하세요: (1) HTTP 프록시가 있는 샌드박스나 클라우드 환경에서 실행 중이라면 {suffix} 호스트로 가는 요청에는 기본 인터넷 출구 프록시 대신 그 환경 전용 Tailnet 프록시 경로나 포트가 필요할 수 있습니다(기본 출구 프록시를 쓰면 응답 없이 연결이 닫히는 경우가 많아 호스트가 오프라인이거나 앱이 멈춘 것처럼 보입니다. 기기가 오프라인이라고 판단하기 전에 프록시 경로를 확인하세요); (2) 당신과 이 컴퓨터가 같은 Tailnet에 있고 MagicDNS와 HTTPS Certificates가 켜져 있는지 확인하세요; (3) 이 Tailnet 밖에 있을 때만 확인을 위해 Quorvane을 잠시 공개 모드(Tailscale Funnel)로 바꿔 달라고 요청하고, 끝나면 Tailscale Serve로 되돌리세요.",
  json: "API는 JSON을 반환합니다. POST 요청에는 Content-Type: application/json을 보내고 GET 쿼리 매개변수는 URL 인코딩하세요. 승인된 별칭을 root로, 그 안의 상대 경로를 path로 사용하세요.",
  roots:
    "- GET /agent/v1/roots는 roots.search, roots.read, roots.write(및 명령 실행 가능 여부)와 함께 exec_cwd_required_roots(명령 실행 시 cwd에 비어 있지 않은 하위 폴더가 필요한 드라이브/파일 시스템 루트)와 network_roots(SMB/UNC 공유: 파일 접근만 가능, 명령 실행 불가)를 반환합니다.",
  connection:
    '- GET /agent/v1/connection은 호스트 이름이나 토큰을 노출하지 않고 읽기 전용 연결 상태(provider, exposure "tailnet" 또는 "public", https_port, tailscale_cli_ready, cloudflare_configured, remote_approval의 status/pin_configured)를 반환합니다.',
  switchRequest:
    '- POST /agent/v1/connection/switch-request는 {"provider":"tailscale_serve"|"tailscale_funnel"|"cloudflare_named","https_port":443,"reason":"짧은 이유"}를 받습니다. 절대 조용히 전환하지 않습니다: HTTP 202를 반환하고 이 컴퓨터에 전용 로컬 확인 대화 상자를 엽니다(로컬 확인 후 약 500ms 뒤 전환; 접근 가능하면 GET /agent/v1/connection/switch-request/<request_id>를 폴링). HTTP 409 cloudflare_not_configured가 반환되면 Cloudflare 자격 증명이나 토큰을 대화로 보내 달라고 절대 요청하지 말고, Quorvane의 연결 탭에서 Named Tunnel을 로컬로 구성하도록 단계별로 안내하세요.',
  logs: "- GET /agent/v1/logs?kind=all&limit=30&errors_only=0은 문제 해결용으로 분리된 진단 로그를 반환합니다: 이 토큰 자신의 감사 기록과 마스킹된 터널/인덱스/상태 런타임 이벤트만 포함합니다(최대 50개, 32 KiB 이하; 다른 토큰, /approval 기록, 원본 로그 파일은 제외).",
  identity:
    '- POST /agent/v1/client/identity는 {"name":"현재 이름"}을 받습니다. 첫 설정 확인 때 한 번 호출해 현재 Velk 이름을 Quorvane에 등록하세요. 나중에 대화에서 이름을 바꿔 달라고 하면 새 이름을 Quorvane에 동기화할지 먼저 묻고, 제가 확인한 뒤에만 이 엔드포인트를 호출하세요(절대 조용히 이름을 바꾸지 마세요).',
  desktop:
    "- GET /agent/v1/locations/desktop은 로컬 바탕 화면의 root, path, absolute_path를 반환합니다. 바탕 화면이 승인 범위 안에 있으면 위치를 찾는 데 사용하세요.",
  search:
    '- POST /agent/v1/search는 {"name":"파일 이름의 일부","limit":30}을 받습니다. 선택 필드: root, extensions, modified_since_ms, modified_before_ms, cursor. 드라이브나 루트 별칭을 알면 먼저 root로 전달하세요. 결과에는 hits, complete, scanning, backend, scopes와 선택적인 next_cursor, retry_after_ms가 있습니다. 각 결과에는 root, path, kind, size, modified_ms가 있습니다. scanning이 true이면 현재 결과와 아직 인덱싱 중인 범위를 보여 주고 retry_after_ms만큼 기다린 뒤 다시 시도하세요. 인덱싱이 끝나지 않았거나 complete가 false이면 검색 범위가 불완전하다고 알리세요. 페이지를 넘길 때는 next_cursor를 cursor로 전달하고 다른 매개변수는 그대로 두세요.',
  searchCleared:
    "- 검색이 HTTP 409와 search_index_cleared를 반환하면 사용자에게 Quorvane에서 설정 → 데이터를 열고 인덱스 다시 만들기를 선택해 달라고 요청하세요. 사용자가 처리할 때까지 기다린 뒤 다시 검색하세요.",
  list: "- GET /agent/v1/list?root=<alias>&path=<relative-folder>는 폴더 내용을 나열합니다. 루트를 나열하려면 path를 비워 두세요.",
  editVersion:
    "- 파일 전체의 JSON 읽기와 쓰기는 edit_version을 반환합니다. 기존 파일을 편집할 때 if_version으로 전달하고, HTTP 412이면 다시 읽고 병합하세요.",
  read: '- GET /agent/v1/read?root=<alias>&path=<relative-file>은 10 MiB 이하 파일에 대해 encoding("text" 또는 "base64")과 content를 반환합니다. 이미지나 바이너리 파일은 &raw=1을 붙여 원시 바이트를 바로 받는 것이 좋습니다(Base64 오버헤드 없음; 메타데이터는 Content-Type, ETag, X-File-* 헤더에 있음). 4 MiB보다 큰 파일이나 HTTP 413 이후에는 &offset=<bytes>&limit=<bytes>로 나누어 읽으세요(권장: &raw=1&limit=4194304, 또는 JSON 분할 &limit=2097152, JSON 조각당 최대 4 MiB). 이어지는 조각에는 &if_match=<etag>를 전달해 동시 수정을 막고, 전송 중 끊긴 조각은 그 조각만 다시 시도하세요.',
  write:
    '- POST /agent/v1/write는 {"root":"alias","path":"상대 파일 경로","content":"파일 내용","encoding":"text"}를 받습니다. encoding은 base64도 가능합니다. 제가 명시적으로 요청할 때만 파일을 쓰세요.',
  mkdir: '- POST /agent/v1/mkdir는 {"root":"alias","path":"상대 폴더 경로"}를 받습니다. 제가 명시적으로 요청할 때만 폴더를 만드세요.',
  exec: '- POST /agent/v1/exec는 승인된 프로젝트 하위 폴더 안에서 명령을 실행합니다(드라이브나 파일 시스템 루트 자체에서는 실행하지 않음). 제가 특정 폴더를 지정하지 않았고 승인된 별칭이 exec_cwd_required_roots에 있는 드라이브/시스템 루트(예: drive-c 또는 root)라면 빈 cwd("")를 전달하지 마세요. 먼저 GET /agent/v1/locations/desktop이나 GET /agent/v1/list로 구체적인 하위 폴더를 골라 cwd로 전달하세요. {"root":"alias","cwd":"상대 프로젝트 폴더","mode":"direct","program":"git","args":["status"],"reason":"짧은 의도"} 형식을 우선 사용하세요. direct 모드의 "program"은 경로 없는 실행 파일 이름만 받습니다(/, \\, : 경로 구분자 불가). 경로가 있는 실행 파일, 파이프라인, 스크립트는 mode를 {shells}로 설정하고 program/args 대신 "command"를 전달하세요. 선택 사항인 "timeout_sec"로 작업별 제한 시간을 정합니다(기본 60s, 최대 300s). 명령은 기본적으로 {os} 쓰기 제한 샌드박스 안에서 실행되며 일반적인 단일 프로세스 명령에 적합합니다. 외부 드라이버나 하위 프로세스를 띄우는 다중 프로세스 런타임(Playwright, Puppeteer, Electron 등)이나 작업 공간 밖에 써야 하는 작업은 샌드박스 안에서 액세스 거부로 실패할 수 있습니다. 샌드박스 모드에서 반복해서 다시 시도하지 말고 "unsandboxed":true를 전달해 샌드박스 밖 실행 승인을 요청하세요. 빠르게 자동 허용되는 명령은 HTTP 200을 바로 반환하고, 오래 걸리거나 승인이 필요한 작업은 HTTP 202와 job_id, status("running" 또는 "awaiting_approval"), retry_after_ms를 반환합니다. status가 "awaiting_approval"이나 "running"이면 대화에서 제 답을 기다리며 멈추지 마세요. 승인 요청은 대상 호스트나 페어링된 원격 승인 콘솔로 자동 전달됩니다(180s 제한). 곧바로 GET /agent/v1/exec/<job_id>?wait_ms=20000을 계속 폴링해 status가 종료 상태("completed", "failed", "timed_out", "cancelled", "denied", "expired")가 될 때까지 기다리세요. 제가 승인/거부하거나 작업이 끝나면 엔드포인트가 즉시 반환합니다. status가 "expired"나 "denied"가 되면 자동으로 다시 시도하지 말고 분명히 알리세요. "awaiting_approval"은 연속 12회, "running"은 연속 18회까지만 폴링하고, 그래도 끝나지 않으면 job_id와 현재 상태를 알리고 POST /agent/v1/exec/<job_id>/cancel로 취소할지 물어보세요.',
  closing:
    "설정이 끝나면 먼저 POST /agent/v1/client/identity를 호출해 현재 이름을 동기화한 다음 커넥터를 한 번 확인하세요. {test} 요청이 실패하면 엔드포인트, HTTP 상태, 실제 오류를 알려 주세요.",
};

export const INSTRUCTION_TEXTS: Record<Language, InstructionTexts> = { "zh-CN": zh, en, ja, ko };
