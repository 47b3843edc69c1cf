(function () {
  'use strict';

  var I18N = {
    'en': {
      subtitle: 'Cross-Device Remote Command Approval Console',
      hostPrefix: 'Target PC: ',
      controllerPrefix: 'Controller: ',
      renamePrompt: "Rename this approval device (shown in the target PC's device list):",
      renameSaved: 'Device name synced to the target PC.',
      connLive: 'Listening',
      connRetry: 'Reconnecting...',
      expTailnet: 'Tailnet Private',
      expPublic: 'Public HTTPS',
      expLocal: 'Local',
      notifyOff: 'Enable Alerts',
      notifyOn: 'Alerts On',
      logout: 'Sign Out & Unbind',
      pairTitle: 'Pair Approval Device',
      pairDesc: 'Generate a one-time pairing code in Quorvane on the target PC (File Access → Remote Approval) and enter it below (valid for 3 minutes).',
      pairCodeLabel: 'Pairing Code',
      pairDeviceLabel: 'Device Name',
      pairSubmit: 'Verify & Bind Browser',
      pairNote: 'Security notice: This page is isolated from Velk tokens and can only approve commands or trigger emergency stops. Velk cannot access or tamper with it.',
      pendingTitle: 'Pending Approvals',
      pendingSub: 'Commands waiting for your decision. The first decision wins, here or on the target PC.',
      pendingEmpty: 'No pending approvals. Listening in real time.',
      recentTitle: 'Recent Executions',
      recentSub: 'The latest commands Velk ran on the target PC.',
      recentEmpty: 'No commands have run yet.',
      gitQuarantined: 'Git metadata that would run a program was moved aside: ',
      pagePrev: 'Previous',
      pageNext: 'Next',
      pageSummary: 'Page {0}/{1} · {2} total',
      timedTitle: 'Allow Velk Auto-Execution',
      timedBadge: 'Timed',
      timedSub: 'For a limited time, commands of the chosen Velk run without asking.',
      timedEmpty: 'No timed auto-approve is active.',
      timedAddOther: 'Add another Velk',
      timedRunningBadge: 'Running · {0}',
      timedIdleBadge: 'Idle',
      timedDaysShort: '{0}d',
      bannerMultiSuffix: '+{0} more',
      bannerKillBtn: 'Revoke',
      tmLeadMultiSandbox: 'Sandboxed commands of the {0} selected Velk tokens will run without approval until the time runs out.',
      tmSelectUngranted: 'Select those without a grant',
      tmSelectAll: 'Select all',
      tmClearSelection: 'Clear selection',
      tmSelectedCount: '{0}/{1} selected',
      tmActiveTag: 'Active · {0}',
      tmFullSingleHint: 'Full auto-approve can only be enabled for one Velk token at a time.',
      tmFullSingleChoose: 'Select one Velk for full auto-approval.',
      tmOverwriteHint: '{0} selected Velk(s) already have active grants and will be updated.',
      tmCustomDaysBtn: 'Days',
      tmDaysUnit: 'days (1-7)',
      tmLongDaysConfirmLabel: 'Sandbox auto-approve over 24h requires confirmation: type "{0}"',
      rmTitle: 'Revoke Timed Auto-Approve',
      rmLead: 'Choose the grants to end. Commands then ask for approval again.',
      rmListLabel: 'Grants',
      rmToggleAll: 'Select all',
      rmUnselectAll: 'Select none',
      rmSelectRunning: 'Select running',
      rmAbortLabel: 'Also stop all running commands for the selected Velk tokens ({0})',
      rmSessionsLabel: 'Also clear 4-hour project sessions ({0})',
      rmWarnAllAbort: 'This will revoke all {0} timed grants and immediately abort {1} running command(s).',
      rmWarnAllIdle: 'This will revoke all {0} timed grants. No running commands are affected.',
      rmWarnPartialAbort: 'This will revoke {0} selected timed grant(s) and immediately abort {1} running command(s).',
      rmPickAllBtn: 'Revoke all',
      rmConfirmSelected: 'Revoke ({0})',
      rmConfirmSelectedAbort: 'Revoke and stop ({0})',
      sessionsTitle: '4-Hour Folder Grants',
      sessionsSub: 'Folders where "allow for this project" lets commands run without asking.',
      sessionsRevokeAll: 'Revoke all',
      sessionsEmpty: 'No folder grants.',
      tokensTitle: 'Emergency Stop',
      tokensSub: 'Disable a Velk token at once: its commands stop and it loses access until re-enabled on the target PC.',
      tokensEmpty: 'No Velk tokens.',
      btnDeny: 'Deny',
      btnAllowOnce: 'Allow Once',
      btnAllowSession: 'Allow for 4h in This Folder',
      btnRevoke: 'Revoke',
      btnDisableToken: 'Disable Now',
      tokenDisabled: 'Disabled',
      riskAlways: 'High Risk',
      riskSession: 'Medium Risk',
      riskAuto: 'Low Risk',
      tagUnsandboxed: 'Unsandboxed',
      tagSandboxed: 'Sandboxed',
      modeDirect: 'Direct',
      pinPlaceholder: 'Enter high-risk password',
      expiresIn: 'Expires in',
      velkLabel: 'Velk',
      cwdLabel: 'Folder',
      cmdLabel: 'Command',
      copiedCmd: 'Command copied.',
      copyFailed: 'Could not copy the command.',
      bannerFull: 'Full Auto-Approve Active',
      bannerSandbox: 'Sandbox Auto-Approve Active',
      tierFullShort: 'Full',
      tierSandboxShort: 'Sandbox',
      tmTitleFull: 'Enable Full Auto-Approve',
      tmTitleSandbox: 'Enable Sandbox Auto-Approve',
      tmLeadFull: 'Every command of this Velk, including unsandboxed ones, runs without approval until the time runs out.',
      tmLeadSandbox: 'Sandboxed commands of this Velk run without approval until the time runs out.',
      tmTokenLabel: 'Velk',
      tmTierLabel: 'Scope',
      tmTierSandbox: 'Sandbox only',
      tmTierFull: 'Full',
      tmDurationLabel: 'Duration',
      tmPreset15: '15 min',
      tmPreset30: '30 min',
      tmPreset60: '1 hour',
      tmCustomBtn: 'Hours',
      tmHoursUnit: 'hours (1-24)',
      tmCap1TitleFull: 'Runs outside the sandbox',
      tmCap1TitleSandbox: 'Stays in the sandbox',
      tmCap1DescFull: 'Commands can change any file your account can change.',
      tmCap1DescSandbox: 'Commands can write only inside the authorised folders.',
      tmCap2TitleFull: 'High-risk commands included',
      tmCap2TitleSandbox: 'Unsandboxed requests still ask',
      tmCap2DescFull: 'Deletions, pushes and installs run without a prompt.',
      tmCap2DescSandbox: 'Anything that asks to leave the sandbox waits for you.',
      tmCap3TitleFull: 'You stay responsible',
      tmCap3TitleSandbox: 'Revocable at any time',
      tmCap3DescFull: 'Revoke at once from this page or the target PC if anything looks wrong.',
      tmCap3DescSandbox: 'End it here or on the target PC whenever you like.',
      tmDisclaimer: 'Full auto-approve lets Velk run any command on the target PC without asking, outside the sandbox. Mistakes or misuse can delete or leak data. Enable it only for work you watch, for as short as possible.',
      tmDisclaimerLink: 'Risks & Disclaimer',
      tmAckFull: 'I fully understand the {0} and accept all consequences',
      tmAckSandbox: 'I understand the sandbox auto-approve scope and confirm',
      tmPinLabel: 'High-risk confirmation password',
      tmLongConfirmLabel: 'Full auto-approve over 4h requires confirmation: type "{0}"',
      tmLongConfirmPlaceholder: 'Type {0}',
      tmCancel: 'Cancel',
      tmConfirm: 'Confirm',
      tmConfirmCountdown: 'Confirm ({0}s)',
      tmNoExecToken: 'No enabled Velk token with command execution permission',
      sessionExpired: 'Expired',
      btnDismiss: 'Dismiss',
      errInvalidCode: 'Invalid or expired pairing code. Generate a new one on the target host.',
      errPairingLocked: 'Too many failed attempts. Pairing is locked ({0}s remaining) and the code was invalidated.',
      errRateLimited: 'Too many requests. Please try again shortly.',
      errDeviceLimit: 'Device limit (16) reached. Remove an old device on the target host first.',
      errPinRequired: 'High-risk confirmation password is required.',
      errPinInvalid: 'Incorrect confirmation password.',
      errPinLocked: 'Too many invalid password attempts. Locked for 5 minutes.',
      errSaveFailed: 'Could not save changes on the host; session is still active. Please retry.',
      errGeneric: 'Action failed: ',
      toastApproved: 'Approval decision submitted.',
      rmRevoked: 'Grants revoked: {0}',
      rmSkipped: 'Changed or expired grants skipped: {0}',
      rmStopped: 'Commands stopped: {0}',
      rmCleared: 'Sessions cleared: {0}',
      rmEmpty: 'No grants to revoke',
      tmInvalidDuration: 'Enter a whole number within the allowed range.',
      tmChoose: 'Select a Velk',
      tmHoursShort: '{0}h',
      tmEnds: 'Ends {0}',
      toastTimedOn: 'Timed auto-approve enabled.',
      toastSessionsOff: '4-hour folder grant revoked.',
      toastTokenDisabled: 'Velk disabled and running commands aborted.',
      toastRevoked: 'This browser session was revoked. Please pair again.',
      notifyTitle: 'Quorvane Command Approval Needed',
      tags: {
        sensitive_path: 'Sensitive Path', unsandboxed: 'Unsandboxed', shell_powershell: 'PowerShell Script',
        shell_cmd: 'cmd Shell', shell_sh: 'sh Script', shell_bash: 'Bash Script', shell_zsh: 'Zsh Script',
        system_diag_readonly: 'Read-only Diagnostics', system_admin_tool: 'Admin Tool', obfuscated_command: 'Obfuscated',
        download_cradle: 'Download & Execute', remote_force_push: 'Force Push', remote_push: 'Remote Push',
        remote_mutation: 'Remote Config', destructive_git: 'Destructive Git', destructive_delete: 'Force Delete',
        git_config_override: 'Git Config Override', package_mutation: 'Package Install', inline_script: 'Inline Script',
        path_escape_attempt: 'Cross-Folder Path', custom_command: 'Custom Command'
      },
      statuses: {
        awaiting_approval: 'Pending', running: 'Running', completed: 'Success', exited_nonzero: 'Exited', failed: 'Failed',
        denied: 'Denied', timed_out: 'Timed out', cancelled: 'Cancelled', expired: 'Expired'
      }
    }
  };

  I18N['zh-CN'] = {
    subtitle: '跨设备远程命令审批台',
    hostPrefix: '目标电脑：',
    controllerPrefix: '审批设备：',
    renamePrompt: '重命名此审批设备（显示在目标电脑的设备列表中）：',
    renameSaved: '设备名称已同步到目标电脑。',
    connLive: '实时监听中',
    connRetry: '正在重新连接…',
    expTailnet: 'Tailnet 私有',
    expPublic: '公网 HTTPS',
    expLocal: '本机',
    notifyOff: '开启提醒',
    notifyOn: '提醒已开启',
    logout: '退出并解绑',
    pairTitle: '绑定审批设备',
    pairDesc: '在目标电脑的 Quorvane 中（文件访问 → 远程审批）生成一次性配对码，并在下方输入（3 分钟内有效）。',
    pairCodeLabel: '配对码',
    pairDeviceLabel: '设备名称',
    pairSubmit: '验证并绑定此浏览器',
    pairNote: '安全提示：此页面与 Velk 令牌相互隔离，只能审批命令或紧急停止，Velk 无法访问或篡改它。',
    pendingTitle: '待审批',
    pendingSub: '等待你决定的命令。在此处或目标电脑上，先做出的决定生效。',
    pendingEmpty: '暂无待审批命令，正在实时监听。',
    recentTitle: '最近执行',
    recentSub: 'Velk 在目标电脑上最近运行的命令。',
    recentEmpty: '还没有运行过命令。',
    gitQuarantined: '会运行程序的 Git 元数据已移到一旁：',
    pagePrev: '上一页',
    pageNext: '下一页',
    pageSummary: '第 {0}/{1} 页 · 共 {2} 条',
    timedTitle: '允许 Velk 自动执行',
    timedBadge: '限时',
    timedSub: '在限定时间内，所选 Velk 的命令无需审批即可运行。',
    timedEmpty: '当前没有限时自动批准。',
    timedAddOther: '为其他 Velk 开启',
    timedRunningBadge: '运行中 · {0}',
    timedIdleBadge: '空闲',
    timedDaysShort: '{0}天',
    bannerMultiSuffix: '共 {0} 项',
    bannerKillBtn: '撤销',
    tmLeadMultiSandbox: '所选 {0} 个 Velk 令牌的沙箱内命令将在到期前无需审批即可运行。',
    tmSelectUngranted: '选择尚未授权的',
    tmSelectAll: '全选',
    tmClearSelection: '清除选择',
    tmSelectedCount: '已选 {0}/{1}',
    tmActiveTag: '生效中 · {0}',
    tmFullSingleHint: '完全自动批准一次只能为一个 Velk 令牌开启。',
    tmFullSingleChoose: '请选择一个 Velk 开启完全自动批准。',
    tmOverwriteHint: '所选的 {0} 个 Velk 已有生效中的授权，将被更新。',
    tmCustomDaysBtn: '按天',
    tmDaysUnit: '天（1-7）',
    tmLongDaysConfirmLabel: '沙箱自动批准超过 24 小时需要确认：请输入“{0}”',
    rmTitle: '撤销限时自动批准',
    rmLead: '选择要结束的授权。之后命令将重新需要审批。',
    rmListLabel: '授权',
    rmToggleAll: '全选',
    rmUnselectAll: '全不选',
    rmSelectRunning: '选择运行中的',
    rmAbortLabel: '同时停止所选 Velk 令牌正在运行的全部命令（{0}）',
    rmSessionsLabel: '同时清除 4 小时项目会话（{0}）',
    rmWarnAllAbort: '将撤销全部 {0} 项限时授权，并立即中止 {1} 个正在运行的命令。',
    rmWarnAllIdle: '将撤销全部 {0} 项限时授权，不影响正在运行的命令。',
    rmWarnPartialAbort: '将撤销所选的 {0} 项限时授权，并立即中止 {1} 个正在运行的命令。',
    rmPickAllBtn: '全部撤销',
    rmConfirmSelected: '撤销（{0}）',
    rmConfirmSelectedAbort: '撤销并停止（{0}）',
    sessionsTitle: '4 小时文件夹授权',
    sessionsSub: '“本项目内允许”后，这些文件夹中的命令无需再次审批。',
    sessionsRevokeAll: '全部撤销',
    sessionsEmpty: '暂无文件夹授权。',
    tokensTitle: '紧急停用',
    tokensSub: '立即停用某个 Velk 令牌：其命令停止运行，在目标电脑上重新启用前无法再访问。',
    tokensEmpty: '暂无 Velk 令牌。',
    btnDeny: '拒绝',
    btnAllowOnce: '允许一次',
    btnAllowSession: '本文件夹内允许 4 小时',
    btnRevoke: '撤销',
    btnDisableToken: '立即停用',
    tokenDisabled: '已停用',
    riskAlways: '高风险',
    riskSession: '中风险',
    riskAuto: '低风险',
    tagUnsandboxed: '无沙箱',
    tagSandboxed: '沙箱内',
    modeDirect: '直接运行',
    pinPlaceholder: '输入高风险确认密码',
    expiresIn: '剩余',
    velkLabel: 'Velk',
    cwdLabel: '文件夹',
    cmdLabel: '命令',
    copiedCmd: '命令已复制。',
    copyFailed: '无法复制命令。',
    bannerFull: '完全自动批准生效中',
    bannerSandbox: '沙箱自动批准生效中',
    tierFullShort: '完全',
    tierSandboxShort: '沙箱',
    tmTitleFull: '开启完全自动批准',
    tmTitleSandbox: '开启沙箱自动批准',
    tmLeadFull: '到期前，此 Velk 的所有命令（包括无沙箱命令）都无需审批即可运行。',
    tmLeadSandbox: '到期前，此 Velk 的沙箱内命令无需审批即可运行。',
    tmTokenLabel: 'Velk',
    tmTierLabel: '范围',
    tmTierSandbox: '仅沙箱',
    tmTierFull: '完全',
    tmDurationLabel: '时长',
    tmPreset15: '15 分钟',
    tmPreset30: '30 分钟',
    tmPreset60: '1 小时',
    tmCustomBtn: '按小时',
    tmHoursUnit: '小时（1-24）',
    tmCap1TitleFull: '在沙箱外运行',
    tmCap1TitleSandbox: '始终在沙箱内',
    tmCap1DescFull: '命令可以修改你的账户能修改的任何文件。',
    tmCap1DescSandbox: '命令只能写入已授权的文件夹。',
    tmCap2TitleFull: '包括高风险命令',
    tmCap2TitleSandbox: '无沙箱请求仍需审批',
    tmCap2DescFull: '删除、推送和安装都将不经提示直接运行。',
    tmCap2DescSandbox: '任何要求离开沙箱的命令仍会等待你的决定。',
    tmCap3TitleFull: '责任仍在于你',
    tmCap3TitleSandbox: '随时可以撤销',
    tmCap3DescFull: '一旦发现异常，请立即在此页面或目标电脑上撤销。',
    tmCap3DescSandbox: '可随时在此处或目标电脑上结束。',
    tmDisclaimer: '完全自动批准会让 Velk 在沙箱外、不经询问地在目标电脑上运行任何命令。失误或滥用可能删除或泄露数据。请只在你关注的工作中开启，并尽量缩短时长。',
    tmDisclaimerLink: '风险与免责声明',
    tmAckFull: '我已充分了解{0}，并承担全部后果',
    tmAckSandbox: '我了解沙箱自动批准的范围并确认开启',
    tmPinLabel: '高风险确认密码',
    tmLongConfirmLabel: '完全自动批准超过 4 小时需要确认：请输入“{0}”',
    tmLongConfirmPlaceholder: '输入 {0}',
    tmCancel: '取消',
    tmConfirm: '确认',
    tmConfirmCountdown: '确认（{0} 秒）',
    tmNoExecToken: '没有已启用且具有命令执行权限的 Velk 令牌',
    sessionExpired: '已过期',
    btnDismiss: '移除',
    errInvalidCode: '配对码无效或已过期，请在目标电脑上重新生成。',
    errPairingLocked: '失败次数过多，配对已锁定（剩余 {0} 秒），配对码已失效。',
    errRateLimited: '请求过于频繁，请稍后再试。',
    errDeviceLimit: '已达到设备上限（16 台），请先在目标电脑上移除旧设备。',
    errPinRequired: '需要输入高风险确认密码。',
    errPinInvalid: '确认密码不正确。',
    errPinLocked: '密码错误次数过多，已锁定 5 分钟。',
    errSaveFailed: '目标电脑无法保存更改，会话仍然有效，请重试。',
    errGeneric: '操作失败：',
    toastApproved: '审批决定已提交。',
    rmRevoked: '已撤销授权：{0}',
    rmSkipped: '已跳过变更或过期的授权：{0}',
    rmStopped: '已停止命令：{0}',
    rmCleared: '已清除会话：{0}',
    rmEmpty: '没有可撤销的授权',
    tmInvalidDuration: '请输入允许范围内的整数。',
    tmChoose: '请选择 Velk',
    tmHoursShort: '{0}小时',
    tmEnds: '{0} 结束',
    toastTimedOn: '限时自动批准已开启。',
    toastSessionsOff: '4 小时文件夹授权已撤销。',
    toastTokenDisabled: 'Velk 已停用，正在运行的命令已中止。',
    toastRevoked: '此浏览器会话已被撤销，请重新配对。',
    notifyTitle: 'Quorvane 有命令等待审批',
    tags: {
      sensitive_path: '敏感路径', unsandboxed: '无沙箱', shell_powershell: 'PowerShell 脚本', shell_cmd: 'cmd 命令行',
      shell_sh: 'sh 脚本', shell_bash: 'Bash 脚本', shell_zsh: 'Zsh 脚本', system_diag_readonly: '只读诊断',
      system_admin_tool: '管理工具', obfuscated_command: '混淆命令', download_cradle: '下载并执行',
      remote_force_push: '强制推送', remote_push: '远程推送', remote_mutation: '远程配置', destructive_git: '破坏性 Git',
      destructive_delete: '强制删除', git_config_override: 'Git 配置覆盖', package_mutation: '安装软件包',
      inline_script: '内联脚本', path_escape_attempt: '跨文件夹路径', custom_command: '自定义命令'
    },
    statuses: {
      awaiting_approval: '待审批', running: '运行中', completed: '成功', exited_nonzero: '已退出', failed: '失败',
      denied: '已拒绝', timed_out: '已超时', cancelled: '已取消', expired: '已过期'
    }
  };

  I18N['ja'] = {
    subtitle: 'クロスデバイス リモートコマンド承認コンソール',
    hostPrefix: '対象 PC：',
    controllerPrefix: '承認デバイス：',
    renamePrompt: 'この承認デバイスの名前を変更します（対象 PC のデバイス一覧に表示されます）：',
    renameSaved: 'デバイス名を対象 PC に同期しました。',
    connLive: '待機中',
    connRetry: '再接続しています…',
    expTailnet: 'Tailnet 内限定',
    expPublic: '公開 HTTPS',
    expLocal: 'ローカル',
    notifyOff: '通知をオン',
    notifyOn: '通知オン',
    logout: 'サインアウトして連携解除',
    pairTitle: '承認デバイスのペアリング',
    pairDesc: '対象 PC の Quorvane（ファイルアクセス → リモート承認）でワンタイムのペアリングコードを生成し、下に入力してください（有効期間 3 分）。',
    pairCodeLabel: 'ペアリングコード',
    pairDeviceLabel: 'デバイス名',
    pairSubmit: '確認してこのブラウザを登録',
    pairNote: 'セキュリティ上の注意：このページは Velk トークンから分離されており、コマンドの承認と緊急停止だけができます。Velk がアクセスしたり改ざんしたりすることはできません。',
    pendingTitle: '承認待ち',
    pendingSub: 'あなたの判断を待っているコマンドです。ここでも対象 PC でも、先に下した判断が有効になります。',
    pendingEmpty: '承認待ちのコマンドはありません。リアルタイムで待機しています。',
    recentTitle: '最近の実行',
    recentSub: 'Velk が対象 PC で最近実行したコマンドです。',
    recentEmpty: 'まだコマンドは実行されていません。',
    gitQuarantined: 'プログラムを実行する Git メタデータを退避しました: ',
    pagePrev: '前へ',
    pageNext: '次へ',
    pageSummary: '{0}/{1} ページ · 全 {2} 件',
    timedTitle: 'Velk の自動実行を許可',
    timedBadge: '時間限定',
    timedSub: '一定時間、選んだ Velk のコマンドを承認なしで実行します。',
    timedEmpty: '有効な時間限定の自動承認はありません。',
    timedAddOther: '別の Velk を追加',
    timedRunningBadge: '実行中 · {0}',
    timedIdleBadge: '待機',
    timedDaysShort: '{0}日',
    bannerMultiSuffix: 'ほか {0} 件',
    bannerKillBtn: '取り消す',
    tmLeadMultiSandbox: '選択した {0} 個の Velk トークンのサンドボックス内コマンドは、期限まで承認なしで実行されます。',
    tmSelectUngranted: '未許可のものを選択',
    tmSelectAll: 'すべて選択',
    tmClearSelection: '選択を解除',
    tmSelectedCount: '{0}/{1} 件選択',
    tmActiveTag: '有効 · {0}',
    tmFullSingleHint: '完全自動承認は一度に 1 つの Velk トークンにしか有効にできません。',
    tmFullSingleChoose: '完全自動承認にする Velk を 1 つ選んでください。',
    tmOverwriteHint: '選択した Velk のうち {0} 個はすでに許可が有効で、更新されます。',
    tmCustomDaysBtn: '日数',
    tmDaysUnit: '日（1～7）',
    tmLongDaysConfirmLabel: '24 時間を超えるサンドボックス自動承認には確認が必要です：「{0}」と入力してください',
    rmTitle: '時間限定の自動承認を取り消す',
    rmLead: '終了する許可を選んでください。その後のコマンドは再び承認が必要になります。',
    rmListLabel: '許可',
    rmToggleAll: 'すべて選択',
    rmUnselectAll: '選択を解除',
    rmSelectRunning: '実行中を選択',
    rmAbortLabel: '選択した Velk トークンで実行中のコマンドもすべて停止する（{0}）',
    rmSessionsLabel: '4 時間のプロジェクトセッションも消去する（{0}）',
    rmWarnAllAbort: '時間限定の許可 {0} 件をすべて取り消し、実行中のコマンド {1} 件を直ちに中止します。',
    rmWarnAllIdle: '時間限定の許可 {0} 件をすべて取り消します。実行中のコマンドには影響しません。',
    rmWarnPartialAbort: '選択した時間限定の許可 {0} 件を取り消し、実行中のコマンド {1} 件を直ちに中止します。',
    rmPickAllBtn: 'すべて取り消す',
    rmConfirmSelected: '取り消す（{0}）',
    rmConfirmSelectedAbort: '取り消して停止（{0}）',
    sessionsTitle: '4 時間のフォルダー許可',
    sessionsSub: '「このプロジェクトで許可」により、承認なしでコマンドが実行されるフォルダーです。',
    sessionsRevokeAll: 'すべて取り消す',
    sessionsEmpty: 'フォルダー許可はありません。',
    tokensTitle: '緊急停止',
    tokensSub: 'Velk トークンを直ちに無効化します。コマンドは停止し、対象 PC で再度有効にするまでアクセスできません。',
    tokensEmpty: 'Velk トークンはありません。',
    btnDeny: '拒否',
    btnAllowOnce: '今回だけ許可',
    btnAllowSession: 'このフォルダーで 4 時間許可',
    btnRevoke: '取り消す',
    btnDisableToken: '今すぐ無効化',
    tokenDisabled: '無効',
    riskAlways: '高リスク',
    riskSession: '中リスク',
    riskAuto: '低リスク',
    tagUnsandboxed: 'サンドボックス外',
    tagSandboxed: 'サンドボックス内',
    modeDirect: '直接実行',
    pinPlaceholder: '高リスク確認用パスワードを入力',
    expiresIn: '残り',
    velkLabel: 'Velk',
    cwdLabel: 'フォルダー',
    cmdLabel: 'コマンド',
    copiedCmd: 'コマンドをコピーしました。',
    copyFailed: 'コマンドをコピーできませんでした。',
    bannerFull: '完全自動承認が有効',
    bannerSandbox: 'サンドボックス自動承認が有効',
    tierFullShort: '完全',
    tierSandboxShort: 'サンドボックス',
    tmTitleFull: '完全自動承認を有効にする',
    tmTitleSandbox: 'サンドボックス自動承認を有効にする',
    tmLeadFull: '期限まで、この Velk のすべてのコマンド（サンドボックス外のものも含む）が承認なしで実行されます。',
    tmLeadSandbox: '期限まで、この Velk のサンドボックス内コマンドが承認なしで実行されます。',
    tmTokenLabel: 'Velk',
    tmTierLabel: '範囲',
    tmTierSandbox: 'サンドボックスのみ',
    tmTierFull: '完全',
    tmDurationLabel: '期間',
    tmPreset15: '15 分',
    tmPreset30: '30 分',
    tmPreset60: '1 時間',
    tmCustomBtn: '時間指定',
    tmHoursUnit: '時間（1～24）',
    tmCap1TitleFull: 'サンドボックス外で実行',
    tmCap1TitleSandbox: 'サンドボックス内にとどまる',
    tmCap1DescFull: 'あなたのアカウントで変更できるファイルはすべて変更される可能性があります。',
    tmCap1DescSandbox: '書き込めるのは許可されたフォルダーの中だけです。',
    tmCap2TitleFull: '高リスクのコマンドも対象',
    tmCap2TitleSandbox: 'サンドボックス外の要求は引き続き確認',
    tmCap2DescFull: '削除、プッシュ、インストールも確認なしで実行されます。',
    tmCap2DescSandbox: 'サンドボックスを出ようとするものはあなたの判断を待ちます。',
    tmCap3TitleFull: '責任はあなたにあります',
    tmCap3TitleSandbox: 'いつでも取り消せます',
    tmCap3DescFull: '異常に気付いたら、このページか対象 PC ですぐに取り消してください。',
    tmCap3DescSandbox: 'ここでも対象 PC でもいつでも終了できます。',
    tmDisclaimer: '完全自動承認では、Velk が対象 PC 上でサンドボックスの外で、確認なしに任意のコマンドを実行できます。誤りや悪用によりデータが削除・漏えいするおそれがあります。見守れる作業に限り、できるだけ短い時間だけ有効にしてください。',
    tmDisclaimerLink: 'リスクと免責事項',
    tmAckFull: '{0}を十分に理解し、すべての結果を受け入れます',
    tmAckSandbox: 'サンドボックス自動承認の範囲を理解し、確認しました',
    tmPinLabel: '高リスク確認用パスワード',
    tmLongConfirmLabel: '4 時間を超える完全自動承認には確認が必要です：「{0}」と入力してください',
    tmLongConfirmPlaceholder: '{0} と入力',
    tmCancel: 'キャンセル',
    tmConfirm: '確定',
    tmConfirmCountdown: '確定（{0} 秒）',
    tmNoExecToken: 'コマンド実行が許可された有効な Velk トークンがありません',
    sessionExpired: '期限切れ',
    btnDismiss: '消去',
    errInvalidCode: 'ペアリングコードが無効か期限切れです。対象ホストで新しいコードを生成してください。',
    errPairingLocked: '失敗が多すぎます。ペアリングはロックされ（残り {0} 秒）、コードは無効になりました。',
    errRateLimited: 'リクエストが多すぎます。しばらくしてからもう一度お試しください。',
    errDeviceLimit: 'デバイスの上限（16 台）に達しました。先に対象ホストで古いデバイスを削除してください。',
    errPinRequired: '高リスク確認用パスワードが必要です。',
    errPinInvalid: '確認用パスワードが正しくありません。',
    errPinLocked: 'パスワードの誤りが多すぎます。5 分間ロックされました。',
    errSaveFailed: 'ホストで変更を保存できませんでした。セッションは有効なままです。もう一度お試しください。',
    errGeneric: '操作に失敗しました：',
    toastApproved: '承認の判断を送信しました。',
    rmRevoked: '取り消した許可：{0}',
    rmSkipped: '変更済みまたは期限切れでスキップした許可：{0}',
    rmStopped: '停止したコマンド：{0}',
    rmCleared: '消去したセッション：{0}',
    rmEmpty: '取り消す許可はありません',
    tmInvalidDuration: '許可された範囲の整数を入力してください。',
    tmChoose: 'Velk を選択',
    tmHoursShort: '{0}時間',
    tmEnds: '{0} に終了',
    toastTimedOn: '時間限定の自動承認を有効にしました。',
    toastSessionsOff: '4 時間のフォルダー許可を取り消しました。',
    toastTokenDisabled: 'Velk を無効化し、実行中のコマンドを中止しました。',
    toastRevoked: 'このブラウザのセッションは取り消されました。もう一度ペアリングしてください。',
    notifyTitle: 'Quorvane：コマンドの承認が必要です',
    tags: {
      sensitive_path: '機密パス', unsandboxed: 'サンドボックス外', shell_powershell: 'PowerShell スクリプト',
      shell_cmd: 'cmd シェル', shell_sh: 'sh スクリプト', shell_bash: 'Bash スクリプト', shell_zsh: 'Zsh スクリプト',
      system_diag_readonly: '読み取り専用の診断', system_admin_tool: '管理ツール', obfuscated_command: '難読化',
      download_cradle: 'ダウンロードして実行', remote_force_push: '強制プッシュ', remote_push: 'リモートへのプッシュ',
      remote_mutation: 'リモート設定', destructive_git: '破壊的な Git', destructive_delete: '強制削除',
      git_config_override: 'Git 設定の上書き', package_mutation: 'パッケージのインストール',
      inline_script: 'インラインスクリプト', path_escape_attempt: 'フォルダー外のパス', custom_command: 'カスタムコマンド'
    },
    statuses: {
      awaiting_approval: '承認待ち', running: '実行中', completed: '成功', exited_nonzero: '終了', failed: '失敗',
      denied: '拒否', timed_out: 'タイムアウト', cancelled: 'キャンセル', expired: '期限切れ'
    }
  };

  I18N['ko'] = {
    subtitle: '교차 기기 원격 명령 승인 콘솔',
    hostPrefix: '대상 PC: ',
    controllerPrefix: '승인 기기: ',
    renamePrompt: '이 승인 기기의 이름을 바꿉니다(대상 PC의 기기 목록에 표시됨):',
    renameSaved: '기기 이름을 대상 PC에 동기화했습니다.',
    connLive: '수신 대기 중',
    connRetry: '다시 연결하는 중...',
    expTailnet: 'Tailnet 비공개',
    expPublic: '공개 HTTPS',
    expLocal: '로컬',
    notifyOff: '알림 켜기',
    notifyOn: '알림 켜짐',
    logout: '로그아웃 및 연결 해제',
    pairTitle: '승인 기기 페어링',
    pairDesc: '대상 PC의 Quorvane(파일 액세스 → 원격 승인)에서 일회용 페어링 코드를 생성한 뒤 아래에 입력하세요(3분간 유효).',
    pairCodeLabel: '페어링 코드',
    pairDeviceLabel: '기기 이름',
    pairSubmit: '확인 후 이 브라우저 연결',
    pairNote: '보안 안내: 이 페이지는 Velk 토큰과 분리되어 있으며 명령 승인과 긴급 중지만 할 수 있습니다. Velk는 이 페이지에 접근하거나 변조할 수 없습니다.',
    pendingTitle: '승인 대기',
    pendingSub: '결정을 기다리는 명령입니다. 여기서든 대상 PC에서든 먼저 내린 결정이 적용됩니다.',
    pendingEmpty: '승인 대기 중인 명령이 없습니다. 실시간으로 수신 대기 중입니다.',
    recentTitle: '최근 실행',
    recentSub: 'Velk가 대상 PC에서 최근에 실행한 명령입니다.',
    recentEmpty: '아직 실행된 명령이 없습니다.',
    gitQuarantined: '프로그램을 실행하는 Git 메타데이터를 옮겨 두었습니다: ',
    pagePrev: '이전',
    pageNext: '다음',
    pageSummary: '{0}/{1} 페이지 · 총 {2}개',
    timedTitle: 'Velk 자동 실행 허용',
    timedBadge: '시간 제한',
    timedSub: '정해진 시간 동안 선택한 Velk의 명령이 승인 없이 실행됩니다.',
    timedEmpty: '활성화된 시간 제한 자동 승인이 없습니다.',
    timedAddOther: '다른 Velk 추가',
    timedRunningBadge: '실행 중 · {0}',
    timedIdleBadge: '대기',
    timedDaysShort: '{0}일',
    bannerMultiSuffix: '외 {0}개',
    bannerKillBtn: '취소',
    tmLeadMultiSandbox: '선택한 Velk 토큰 {0}개의 샌드박스 명령이 만료될 때까지 승인 없이 실행됩니다.',
    tmSelectUngranted: '허용되지 않은 항목 선택',
    tmSelectAll: '모두 선택',
    tmClearSelection: '선택 해제',
    tmSelectedCount: '{0}/{1}개 선택됨',
    tmActiveTag: '활성 · {0}',
    tmFullSingleHint: '전체 자동 승인은 한 번에 하나의 Velk 토큰에만 켤 수 있습니다.',
    tmFullSingleChoose: '전체 자동 승인을 켤 Velk를 하나 선택하세요.',
    tmOverwriteHint: '선택한 Velk 중 {0}개는 이미 활성화된 허용이 있어 갱신됩니다.',
    tmCustomDaysBtn: '일 단위',
    tmDaysUnit: '일(1~7)',
    tmLongDaysConfirmLabel: '24시간을 넘는 샌드박스 자동 승인은 확인이 필요합니다: "{0}"을(를) 입력하세요',
    rmTitle: '시간 제한 자동 승인 취소',
    rmLead: '종료할 허용을 선택하세요. 이후 명령은 다시 승인이 필요합니다.',
    rmListLabel: '허용',
    rmToggleAll: '모두 선택',
    rmUnselectAll: '모두 해제',
    rmSelectRunning: '실행 중인 항목 선택',
    rmAbortLabel: '선택한 Velk 토큰에서 실행 중인 모든 명령도 중지({0})',
    rmSessionsLabel: '4시간 프로젝트 세션도 지우기({0})',
    rmWarnAllAbort: '시간 제한 허용 {0}개를 모두 취소하고 실행 중인 명령 {1}개를 즉시 중단합니다.',
    rmWarnAllIdle: '시간 제한 허용 {0}개를 모두 취소합니다. 실행 중인 명령에는 영향이 없습니다.',
    rmWarnPartialAbort: '선택한 시간 제한 허용 {0}개를 취소하고 실행 중인 명령 {1}개를 즉시 중단합니다.',
    rmPickAllBtn: '모두 취소',
    rmConfirmSelected: '취소({0})',
    rmConfirmSelectedAbort: '취소 및 중지({0})',
    sessionsTitle: '4시간 폴더 허용',
    sessionsSub: '"이 프로젝트에서 허용" 후 승인 없이 명령이 실행되는 폴더입니다.',
    sessionsRevokeAll: '모두 취소',
    sessionsEmpty: '폴더 허용이 없습니다.',
    tokensTitle: '긴급 중지',
    tokensSub: 'Velk 토큰을 즉시 비활성화합니다. 명령이 중지되며 대상 PC에서 다시 켤 때까지 접근할 수 없습니다.',
    tokensEmpty: 'Velk 토큰이 없습니다.',
    btnDeny: '거부',
    btnAllowOnce: '한 번 허용',
    btnAllowSession: '이 폴더에서 4시간 허용',
    btnRevoke: '취소',
    btnDisableToken: '지금 비활성화',
    tokenDisabled: '비활성화됨',
    riskAlways: '고위험',
    riskSession: '중위험',
    riskAuto: '저위험',
    tagUnsandboxed: '샌드박스 밖',
    tagSandboxed: '샌드박스 안',
    modeDirect: '직접 실행',
    pinPlaceholder: '고위험 확인 암호 입력',
    expiresIn: '남은 시간',
    velkLabel: 'Velk',
    cwdLabel: '폴더',
    cmdLabel: '명령',
    copiedCmd: '명령을 복사했습니다.',
    copyFailed: '명령을 복사하지 못했습니다.',
    bannerFull: '전체 자동 승인 활성',
    bannerSandbox: '샌드박스 자동 승인 활성',
    tierFullShort: '전체',
    tierSandboxShort: '샌드박스',
    tmTitleFull: '전체 자동 승인 켜기',
    tmTitleSandbox: '샌드박스 자동 승인 켜기',
    tmLeadFull: '만료될 때까지 이 Velk의 모든 명령(샌드박스 밖 명령 포함)이 승인 없이 실행됩니다.',
    tmLeadSandbox: '만료될 때까지 이 Velk의 샌드박스 명령이 승인 없이 실행됩니다.',
    tmTokenLabel: 'Velk',
    tmTierLabel: '범위',
    tmTierSandbox: '샌드박스만',
    tmTierFull: '전체',
    tmDurationLabel: '기간',
    tmPreset15: '15분',
    tmPreset30: '30분',
    tmPreset60: '1시간',
    tmCustomBtn: '시간 지정',
    tmHoursUnit: '시간(1~24)',
    tmCap1TitleFull: '샌드박스 밖에서 실행',
    tmCap1TitleSandbox: '샌드박스 안에서만 실행',
    tmCap1DescFull: '내 계정으로 바꿀 수 있는 모든 파일이 바뀔 수 있습니다.',
    tmCap1DescSandbox: '승인된 폴더 안에서만 쓸 수 있습니다.',
    tmCap2TitleFull: '고위험 명령 포함',
    tmCap2TitleSandbox: '샌드박스 밖 요청은 계속 확인',
    tmCap2DescFull: '삭제, 푸시, 설치도 확인 없이 실행됩니다.',
    tmCap2DescSandbox: '샌드박스를 벗어나려는 명령은 계속 결정을 기다립니다.',
    tmCap3TitleFull: '책임은 사용자에게 있습니다',
    tmCap3TitleSandbox: '언제든지 취소 가능',
    tmCap3DescFull: '이상한 점이 보이면 이 페이지나 대상 PC에서 즉시 취소하세요.',
    tmCap3DescSandbox: '여기나 대상 PC에서 언제든지 끝낼 수 있습니다.',
    tmDisclaimer: '전체 자동 승인을 켜면 Velk가 대상 PC에서 샌드박스 밖의 어떤 명령이든 묻지 않고 실행할 수 있습니다. 실수나 오용으로 데이터가 삭제되거나 유출될 수 있습니다. 지켜볼 수 있는 작업에만, 가능한 한 짧게 켜세요.',
    tmDisclaimerLink: '위험 및 면책 조항',
    tmAckFull: '{0}을(를) 충분히 이해했으며 모든 결과를 받아들입니다',
    tmAckSandbox: '샌드박스 자동 승인의 범위를 이해했으며 확인합니다',
    tmPinLabel: '고위험 확인 암호',
    tmLongConfirmLabel: '4시간을 넘는 전체 자동 승인은 확인이 필요합니다: "{0}"을(를) 입력하세요',
    tmLongConfirmPlaceholder: '{0} 입력',
    tmCancel: '취소',
    tmConfirm: '확인',
    tmConfirmCountdown: '확인({0}초)',
    tmNoExecToken: '명령 실행 권한이 있는 활성화된 Velk 토큰이 없습니다',
    sessionExpired: '만료됨',
    btnDismiss: '지우기',
    errInvalidCode: '페어링 코드가 잘못되었거나 만료되었습니다. 대상 호스트에서 새 코드를 생성하세요.',
    errPairingLocked: '실패 횟수가 너무 많습니다. 페어링이 잠겼으며({0}초 남음) 코드가 무효화되었습니다.',
    errRateLimited: '요청이 너무 많습니다. 잠시 후 다시 시도하세요.',
    errDeviceLimit: '기기 한도(16대)에 도달했습니다. 먼저 대상 호스트에서 오래된 기기를 제거하세요.',
    errPinRequired: '고위험 확인 암호가 필요합니다.',
    errPinInvalid: '확인 암호가 올바르지 않습니다.',
    errPinLocked: '암호 오류가 너무 많습니다. 5분 동안 잠겼습니다.',
    errSaveFailed: '호스트에서 변경 사항을 저장하지 못했습니다. 세션은 계속 유효합니다. 다시 시도하세요.',
    errGeneric: '작업 실패: ',
    toastApproved: '승인 결정을 보냈습니다.',
    rmRevoked: '취소한 허용: {0}',
    rmSkipped: '변경되었거나 만료되어 건너뛴 허용: {0}',
    rmStopped: '중지한 명령: {0}',
    rmCleared: '지운 세션: {0}',
    rmEmpty: '취소할 허용이 없습니다',
    tmInvalidDuration: '허용 범위 안의 정수를 입력하세요.',
    tmChoose: 'Velk 선택',
    tmHoursShort: '{0}시간',
    tmEnds: '{0}에 종료',
    toastTimedOn: '시간 제한 자동 승인을 켰습니다.',
    toastSessionsOff: '4시간 폴더 허용을 취소했습니다.',
    toastTokenDisabled: 'Velk를 비활성화하고 실행 중인 명령을 중단했습니다.',
    toastRevoked: '이 브라우저 세션이 취소되었습니다. 다시 페어링하세요.',
    notifyTitle: 'Quorvane 명령 승인 필요',
    tags: {
      sensitive_path: '민감한 경로', unsandboxed: '샌드박스 밖', shell_powershell: 'PowerShell 스크립트',
      shell_cmd: 'cmd 셸', shell_sh: 'sh 스크립트', shell_bash: 'Bash 스크립트', shell_zsh: 'Zsh 스크립트',
      system_diag_readonly: '읽기 전용 진단', system_admin_tool: '관리 도구', obfuscated_command: '난독화',
      download_cradle: '다운로드 후 실행', remote_force_push: '강제 푸시', remote_push: '원격 푸시',
      remote_mutation: '원격 설정', destructive_git: '파괴적 Git', destructive_delete: '강제 삭제',
      git_config_override: 'Git 설정 재정의', package_mutation: '패키지 설치', inline_script: '인라인 스크립트',
      path_escape_attempt: '폴더 밖 경로', custom_command: '사용자 지정 명령'
    },
    statuses: {
      awaiting_approval: '대기 중', running: '실행 중', completed: '성공', exited_nonzero: '종료됨', failed: '실패',
      denied: '거부됨', timed_out: '시간 초과', cancelled: '취소됨', expired: '만료됨'
    }
  };

  var LANGS = ['zh-CN', 'en', 'ja', 'ko'];
  var RECENT_PAGE_SIZE = 5;
  var SESSIONS_PAGE_SIZE = 5;
  var POLL_WAIT_MS = 20000;

  function $(id) { return document.getElementById(id); }

  function safeGet(key) { try { return window.localStorage.getItem(key); } catch (e) { return null; } }
  function safeSet(key, value) { try { window.localStorage.setItem(key, value); } catch (e) { /* private mode */ } }

  function detectBrowserLang() {
    var stored = safeGet('qv_approval_lang');
    if (stored) return stored;
    var list = (navigator.languages && navigator.languages.length) ? navigator.languages : [navigator.language || ''];
    for (var i = 0; i < list.length; i++) {
      var l = String(list[i] || '').toLowerCase();
      if (l.indexOf('zh') === 0) return 'zh-CN';
      if (l.indexOf('ja') === 0) return 'ja';
      if (l.indexOf('ko') === 0) return 'ko';
      if (l.indexOf('en') === 0) return 'en';
    }
    return 'en';
  }

  var lang = detectBrowserLang();
  var appState = null;
  var csrfToken = '';
  var currentSeq = 0;
  var pollController = null;
  var pollRunning = false;
  var pollGeneration = 0;
  var alertsEnabled = safeGet('qv_approval_alerts') === '1';
  var knownPendingIds = new Set();
  var toastTimer = null;
  var recentPage = 1;
  var sessionsPage = 1;
  var bootstrapDelay = 3000;
  var bootstrapStarted = false;
  var audioContext = null;
  var loggingOut = false;

  function table() { return I18N[lang] || I18N['zh-CN']; }
  function t(key) {
    var v = table()[key];
    return v === undefined ? I18N.en[key] || key : v;
  }
  function fmt(key) {
    var text = t(key);
    for (var i = 1; i < arguments.length; i++) text = text.split('{' + (i - 1) + '}').join(String(arguments[i]));
    return text;
  }

  function el(tag, cls, text) {
    var node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }
  function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); }
  function show(node, on) { node.classList.toggle('hidden', !on); }

  // ---- time ----
  function pad(n) { return n < 10 ? '0' + n : String(n); }
  function formatDuration(ms, forceHours) {
    var total = Math.max(0, Math.ceil(ms / 1000));
    var days = Math.floor(total / 86400);
    var h = Math.floor((total % 86400) / 3600);
    var m = Math.floor((total % 3600) / 60);
    var s = total % 60;
    if (days > 0) return fmt('timedDaysShort', days) + ' ' + pad(h) + ':' + pad(m) + ':' + pad(s);
    if (forceHours || h > 0) return pad(h) + ':' + pad(m) + ':' + pad(s);
    return pad(m) + ':' + pad(s);
  }
  // An element whose text counts down to an expiry, rewritten every second.
  function countdown(expiresAtMs, forceHours, prefix) {
    var node = el('span', 'mono countdown');
    node.dataset.expires = String(expiresAtMs || 0);
    node.dataset.force = forceHours ? '1' : '';
    if (prefix) node.dataset.prefix = prefix;
    tickOne(node);
    return node;
  }
  function tickOne(node) {
    var left = Number(node.dataset.expires) - Date.now();
    var text = formatDuration(left, node.dataset.force === '1');
    node.textContent = node.dataset.prefix ? node.dataset.prefix + ' ' + text : text;
  }
  function tickAll() {
    var nodes = document.querySelectorAll('[data-expires]');
    for (var i = 0; i < nodes.length; i++) tickOne(nodes[i]);
  }

  // ---- platform ----
  function guessPlatformTag() {
    var ua = (navigator.userAgent || '').toLowerCase();
    var sys = 'Web';
    if (ua.indexOf('iphone') >= 0) sys = 'iOS';
    else if (ua.indexOf('ipad') >= 0) sys = 'iPadOS';
    else if (ua.indexOf('android') >= 0) sys = 'Android';
    else if (ua.indexOf('macintosh') >= 0 || ua.indexOf('mac os') >= 0) sys = 'macOS';
    else if (ua.indexOf('windows') >= 0) sys = 'Windows';
    else if (ua.indexOf('linux') >= 0) sys = 'Linux';
    var browser = 'Browser';
    if (ua.indexOf('edg/') >= 0) browser = 'Edge';
    else if (ua.indexOf('chrome/') >= 0) browser = 'Chrome';
    else if (ua.indexOf('firefox/') >= 0) browser = 'Firefox';
    else if (ua.indexOf('safari/') >= 0) browser = 'Safari';
    return sys + ' · ' + browser;
  }
  function guessDeviceName() {
    var ua = navigator.userAgent || '';
    if (/iPhone/i.test(ua)) return 'iPhone Safari';
    if (/iPad/i.test(ua)) return 'iPad Safari';
    return guessPlatformTag().replace(' · ', ' ');
  }

  // ---- toasts and errors ----
  function toast(text) {
    var node = $('toast');
    node.textContent = text;
    show(node, true);
    if (toastTimer) clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { show(node, false); }, 4500);
  }
  function errorMessage(code, retry) {
    switch (code) {
      case 'invalid_duration': return t('tmInvalidDuration');
      case 'exec_disabled': return t('tmNoExecToken');
      case 'invalid_code': return t('errInvalidCode');
      case 'pairing_locked': return fmt('errPairingLocked', retry === undefined || retry === null ? 60 : retry);
      case 'rate_limited': return t('errRateLimited');
      case 'device_limit': return t('errDeviceLimit');
      case 'pin_required': return t('errPinRequired');
      case 'pin_invalid': return t('errPinInvalid');
      case 'pin_locked': return t('errPinLocked');
      case 'save_failed': return t('errSaveFailed');
      default: return t('errGeneric') + (code || 'unknown');
    }
  }

  // ---- HTTP ----
  function ApiError(code, status, body) {
    this.code = code;
    this.status = status;
    this.body = body || {};
  }
  function readJson(response) {
    return response.text().then(function (text) {
      try { return text ? JSON.parse(text) : {}; } catch (e) { return {}; }
    });
  }
  function apiGet(path, signal) {
    return fetch('/approval' + path, { credentials: 'same-origin', cache: 'no-store', signal: signal })
      .then(function (response) {
        return readJson(response).then(function (body) {
          if (!response.ok) throw new ApiError(body.error || 'HTTP ' + response.status, response.status, body);
          return body;
        });
      });
  }
  function apiPost(path, payload) {
    return fetch('/approval' + path, {
      method: 'POST',
      credentials: 'same-origin',
      cache: 'no-store',
      headers: { 'Content-Type': 'application/json', 'X-Quorvane-CSRF': csrfToken },
      body: JSON.stringify(payload || {})
    }).then(function (response) {
      return readJson(response).then(function (body) {
        if (!response.ok) throw new ApiError(body.error || 'HTTP ' + response.status, response.status, body);
        if (body && body.state) applyState(body.state);
        return body;
      });
    });
  }
  function codeOf(err) { return err instanceof ApiError ? err.code : 'network'; }

  // ---- connection badge ----
  function setConn(mode) {
    var badge = $('conn-badge');
    if (!mode) { show(badge, false); return; }
    badge.textContent = mode === 'live' ? t('connLive') : t('connRetry');
    badge.className = 'pill ' + (mode === 'live' ? 'pill-ok' : 'pill-warn');
  }

  // ---- static texts and language ----
  var STATIC_TEXT = {
    'subtitle-text': 'subtitle', 'pair-title': 'pairTitle', 'pair-desc': 'pairDesc', 'pair-code-label': 'pairCodeLabel',
    'pair-device-label': 'pairDeviceLabel', 'pair-submit-btn': 'pairSubmit', 'pair-security-note': 'pairNote',
    'pending-sub': 'pendingSub', 'recent-title': 'recentTitle', 'recent-sub': 'recentSub', 'timed-title': 'timedTitle',
    'timed-badge': 'timedBadge', 'timed-sub': 'timedSub', 'timed-add-btn': 'timedAddOther',
    'sessions-title': 'sessionsTitle', 'sessions-sub': 'sessionsSub', 'revoke-sessions-btn': 'sessionsRevokeAll',
    'tokens-title': 'tokensTitle', 'tokens-sub': 'tokensSub', 'logout-btn': 'logout', 'timed-banner-kill': 'bannerKillBtn',
    'tm-token-label': 'tmTokenLabel', 'tm-tier-label': 'tmTierLabel', 'tm-tier-sandbox': 'tmTierSandbox',
    'tm-tier-full': 'tmTierFull', 'tm-duration-label': 'tmDurationLabel', 'tm-preset-900': 'tmPreset15',
    'tm-preset-1800': 'tmPreset30', 'tm-preset-3600': 'tmPreset60', 'tm-preset-custom': 'tmCustomBtn',
    'tm-preset-custom-days': 'tmCustomDaysBtn', 'tm-hours-unit': 'tmHoursUnit', 'tm-days-unit': 'tmDaysUnit',
    'tm-pin-label': 'tmPinLabel', 'tm-cancel-btn': 'tmCancel', 'tm-duration-error': 'tmInvalidDuration',
    'tm-disclaimer': 'tmDisclaimer', 'rm-title': 'rmTitle', 'rm-lead': 'rmLead', 'rm-list-label': 'rmListLabel',
    'rm-select-running-btn': 'rmSelectRunning', 'rm-cancel-btn': 'tmCancel', 'rm-pick-all-btn': 'rmPickAllBtn'
  };
  function applyStaticCopy() {
    document.documentElement.lang = I18N[lang] ? lang : 'zh-CN';
    Object.keys(STATIC_TEXT).forEach(function (id) { $(id).textContent = t(STATIC_TEXT[id]); });
    $('tm-pin-input').placeholder = t('pinPlaceholder');
    $('notify-btn').textContent = alertsEnabled ? t('notifyOn') : t('notifyOff');
    var items = $('lang-menu').querySelectorAll('[data-lang]');
    for (var i = 0; i < items.length; i++) items[i].classList.toggle('active', items[i].dataset.lang === lang);
    if (appState && appState.authenticated) setConn(pollRunning ? 'live' : null);
  }
  function setLangMenu(open) {
    show($('lang-menu'), open);
    $('lang-toggle-btn').setAttribute('aria-expanded', open ? 'true' : 'false');
    if (open) {
      var active = $('lang-menu').querySelector('.active') || $('lang-menu').querySelector('button');
      if (active) active.focus();
    }
  }
  function chooseLang(next) {
    lang = next;
    safeSet('qv_approval_lang', next);
    setLangMenu(false);
    applyStaticCopy();
    if (appState) render(appState);
  }

  // ---- bootstrap and polling ----
  function unauthenticated() { return { authenticated: false }; }

  function bootstrap() {
    if (appState && appState.authenticated) return;
    if (!bootstrapStarted) {
      bootstrapStarted = true;
      $('pair-device-input').value = guessDeviceName();
      applyStaticCopy();
    }
    apiGet('/api/state').then(function (state) {
      bootstrapDelay = 3000;
      applyState(state);
      if (state.authenticated) {
        setConn('live');
        startPolling();
      }
    }, function (err) {
      var status = err instanceof ApiError ? err.status : 0;
      if (status === 0 || status === 502 || status === 503 || status === 504) {
        setConn('retry');
        var wait = bootstrapDelay;
        bootstrapDelay = Math.min(bootstrapDelay * 2, 10000);
        setTimeout(bootstrap, wait);
      } else {
        setConn(null);
        if (!appState) applyState(unauthenticated());
      }
    });
  }

  function sleep(ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); }

  function startPolling() {
    if (pollRunning) return;
    pollRunning = true;
    pollGeneration += 1;
    var generation = pollGeneration;
    var backoff = 1000;
    function active() { return pollRunning && generation === pollGeneration; }
    function loop() {
      if (!active()) return;
      pollController = new AbortController();
      apiGet('/api/poll?since=' + encodeURIComponent(currentSeq) + '&wait_ms=' + POLL_WAIT_MS, pollController.signal)
        .then(function (state) {
          if (!active()) return;
          backoff = 1000;
          setConn('live');
          applyState(state);
          loop();
        }, function (err) {
          if (!active()) return;
          if (err && err.name === 'AbortError') return;
          if (err instanceof ApiError && (err.status === 401 || err.status === 404)) {
            stopPolling();
            applyState(unauthenticated());
            toast(t('toastRevoked'));
            return;
          }
          setConn('retry');
          var wait = backoff;
          backoff = Math.min(backoff * 2, 10000);
          sleep(wait).then(loop);
        });
    }
    loop();
  }
  function stopPolling() {
    pollRunning = false;
    pollGeneration += 1;
    if (pollController) {
      pollController.abort();
      pollController = null;
    }
  }

  // ---- state ----
  function applyState(next) {
    if (!next || !next.authenticated) {
      appState = unauthenticated();
      csrfToken = '';
      currentSeq = 0;
      recentPage = 1;
      sessionsPage = 1;
      knownPendingIds = new Set();
      stopPolling();
      closeTimedModal();
      closeRevokeModal();
      setConn(null);
      ['host-label', 'exposure-badge', 'device-rename-btn', 'notify-btn', 'logout-btn', 'timed-banner'].forEach(function (id) {
        show($(id), false);
      });
      show($('console-view'), false);
      show($('pair-view'), true);
      return;
    }
    appState = next;
    if (next.csrf_token) csrfToken = next.csrf_token;
    if (typeof next.seq === 'number') currentSeq = next.seq;
    var pending = next.pending_approvals || [];
    var ids = new Set();
    pending.forEach(function (a) {
      ids.add(a.id);
      if (!knownPendingIds.has(a.id)) raiseAlert(a);
    });
    knownPendingIds = ids;
    show($('pair-view'), false);
    show($('console-view'), true);
    render(next);
  }

  function render(state) {
    if (!state || !state.authenticated) return;
    $('host-label').textContent = t('hostPrefix') + (state.host_name || 'Quorvane');
    show($('host-label'), true);
    var exposure = $('exposure-badge');
    if (state.exposure) {
      exposure.textContent = state.exposure === 'tailnet' ? t('expTailnet')
        : state.exposure === 'public' ? t('expPublic') : t('expLocal');
      show(exposure, true);
    } else {
      show(exposure, false);
    }
    var device = state.device && state.device.label ? state.device.label : guessDeviceName();
    $('device-rename-btn').textContent = t('controllerPrefix') + device;
    ['device-rename-btn', 'notify-btn', 'logout-btn'].forEach(function (id) { show($(id), true); });
    $('notify-btn').textContent = alertsEnabled ? t('notifyOn') : t('notifyOff');
    renderBanner(state);
    renderPending(state);
    renderTimedGrants(state);
    if (!$('tm-modal').classList.contains('hidden')) updateModalCopy();
    if (!$('rm-modal').classList.contains('hidden')) renderRevokeModal();
    renderSessions(state);
    renderTokens(state);
    renderRecent(state);
  }

  // ---- alerts ----
  function beep() {
    try {
      var Ctx = window.AudioContext || window.webkitAudioContext;
      if (!Ctx) return;
      if (!audioContext) audioContext = new Ctx();
      if (audioContext.state === 'suspended') audioContext.resume();
      var osc = audioContext.createOscillator();
      var gain = audioContext.createGain();
      osc.type = 'sine';
      osc.frequency.value = 880;
      gain.gain.value = 0.08;
      osc.connect(gain);
      gain.connect(audioContext.destination);
      osc.start();
      osc.stop(audioContext.currentTime + 0.18);
    } catch (e) { /* no audio */ }
  }
  function agentLabel(a) { return a.velk_name || a.token_note || a.token_hint || a.token_id || ''; }
  function raiseAlert(approval) {
    if (!alertsEnabled) return;
    beep();
    try {
      if (window.Notification && Notification.permission === 'granted') {
        new Notification(t('notifyTitle'), { body: agentLabel(approval) + ': ' + (approval.command || ''), tag: approval.id });
      }
    } catch (e) { /* notifications unavailable */ }
  }
  function toggleAlerts() {
    alertsEnabled = !alertsEnabled;
    safeSet('qv_approval_alerts', alertsEnabled ? '1' : '0');
    $('notify-btn').textContent = alertsEnabled ? t('notifyOn') : t('notifyOff');
    if (alertsEnabled && window.Notification && Notification.permission === 'default') {
      try { Notification.requestPermission(); } catch (e) { /* ignored */ }
    }
  }

  // ---- pending approvals ----
  function pill(text, cls) { return el('span', 'pill ' + (cls || ''), text); }
  function modeText(mode) {
    return { powershell: 'PowerShell', cmd: 'cmd', sh: 'sh', bash: 'Bash', zsh: 'Zsh' }[mode] || t('modeDirect');
  }
  function tagText(tag) { var tags = table().tags || {}; return tags[tag] || tag; }

  function commandBox(command) {
    var box = el('div', 'cmd');
    box.appendChild(el('pre', null, command || ''));
    var copy = el('button', 'btn btn-small btn-ghost copy', '⧉');
    copy.type = 'button';
    copy.setAttribute('aria-label', t('cmdLabel'));
    copy.addEventListener('click', function () {
      var done = function () {
        copy.textContent = '✓';
        toast(t('copiedCmd'));
        setTimeout(function () { copy.textContent = '⧉'; }, 1800);
      };
      if (navigator.clipboard && navigator.clipboard.writeText) {
        navigator.clipboard.writeText(command || '').then(done, function () { toast(t('copyFailed')); });
      } else {
        toast(t('copyFailed'));
      }
    });
    box.appendChild(copy);
    return box;
  }

  function renderPending(state) {
    var list = $('pending-list');
    var pending = state.pending_approvals || [];
    $('pending-title').textContent = t('pendingTitle') + '（' + pending.length + '）';
    clear(list);
    if (!pending.length) {
      list.appendChild(el('div', 'empty', t('pendingEmpty')));
      return;
    }
    pending.forEach(function (a) {
      var card = el('article', 'item pending-item');
      card.dataset.approvalId = a.id;
      var head = el('div', 'item-head');
      head.appendChild(el('span', 'item-title', agentLabel(a)));
      head.appendChild(countdown(a.expires_at_ms, false, t('expiresIn')));
      card.appendChild(head);
      card.appendChild(el('div', 'item-meta', a.workspace_path || ''));
      card.appendChild(commandBox(a.command));
      var pills = el('div', 'pills');
      pills.appendChild(a.tier === 'always' ? pill(t('riskAlways'), 'pill-risk-high')
        : a.tier === 'session' ? pill(t('riskSession'), 'pill-risk-medium') : pill(t('riskAuto'), 'pill-ok'));
      pills.appendChild(a.sandboxed ? pill(t('tagSandboxed'), 'pill-outline') : pill(t('tagUnsandboxed'), 'pill-risk-high'));
      pills.appendChild(pill(modeText(a.mode), 'pill-outline'));
      (a.risk_tags || []).forEach(function (tag) { pills.appendChild(pill(tagText(tag), 'pill-outline')); });
      card.appendChild(pills);
      var actions = el('div', 'actions');
      var pin = null;
      if (state.has_pin && (a.tier === 'always' || !a.sandboxed)) {
        pin = el('input', 'input pin-input');
        pin.type = 'password';
        pin.autocomplete = 'new-password';
        pin.placeholder = t('pinPlaceholder');
        actions.appendChild(pin);
      }
      var buttons = [];
      function add(key, decision, cls) {
        var b = el('button', 'btn ' + cls, t(key));
        b.type = 'button';
        b.dataset.decision = decision;
        b.addEventListener('click', function () { handleDecide(a.id, decision, pin, buttons); });
        buttons.push(b);
        actions.appendChild(b);
      }
      add('btnDeny', 'deny', 'btn-danger');
      if (a.allow_session) add('btnAllowSession', 'allow_session', 'btn-ghost');
      add('btnAllowOnce', 'allow_once', 'btn-ok');
      card.appendChild(actions);
      list.appendChild(card);
    });
  }

  function handleDecide(id, decision, pinInput, buttons) {
    buttons.forEach(function (b) { b.disabled = true; });
    var payload = { decision: decision };
    if (decision !== 'deny' && pinInput && pinInput.value) payload.pin = pinInput.value;
    apiPost('/api/approvals/' + encodeURIComponent(id) + '/decide', payload).then(function () {
      toast(t('toastApproved'));
    }, function (err) {
      buttons.forEach(function (b) { b.disabled = false; });
      toast(errorMessage(codeOf(err)));
    });
  }

  // ---- banner and timed grants ----
  function renderBanner(state) {
    var banner = $('timed-banner');
    var grants = state.timed_grants || [];
    if (!grants.length) { show(banner, false); return; }
    var full = grants.filter(function (g) { return g.tier === 'full'; });
    var lead = full[0] || grants[0];
    var text = '⚠ ' + (full.length ? t('bannerFull') : t('bannerSandbox')) + ' · ' + (lead.token_label || '');
    if (grants.length > 1) text += ' · ' + fmt('bannerMultiSuffix', lang === 'zh-CN' ? grants.length : grants.length - 1);
    $('timed-banner-text').textContent = text;
    var timer = $('timed-banner-timer');
    timer.dataset.expires = String(lead.expires_at_ms || 0);
    timer.dataset.force = '1';
    tickOne(timer);
    banner.classList.toggle('tier-full', full.length > 0);
    banner.classList.toggle('tier-sandbox', full.length === 0);
    show(banner, true);
  }

  function executableTokens(state) {
    return (state.tokens || []).filter(function (tk) { return tk.enabled && tk.effective_exec; });
  }
  function grantOf(state, tokenId) {
    var grants = state.timed_grants || [];
    for (var i = 0; i < grants.length; i++) if (grants[i].token_id === tokenId) return grants[i];
    return null;
  }

  function renderTimedGrants(state) {
    var grants = state.timed_grants || [];
    var sw = $('timed-switch');
    var execTokens = executableTokens(state);
    sw.classList.toggle('is-open', grants.length > 0);
    sw.setAttribute('aria-checked', grants.length > 0 ? 'true' : 'false');
    sw.setAttribute('aria-label', t('timedTitle'));
    sw.disabled = !grants.length && (!state.exec_enabled || !execTokens.length);
    var someWithout = execTokens.some(function (tk) { return !grantOf(state, tk.id); });
    show($('timed-add-row'), grants.length > 0 && someWithout);
    var list = $('timed-list');
    clear(list);
    if (!grants.length) {
      list.appendChild(el('div', 'empty', t('timedEmpty')));
      return;
    }
    grants.forEach(function (g) {
      var row = el('div', 'item timed-item');
      row.dataset.grantId = g.grant_id;
      var head = el('div', 'item-head');
      head.appendChild(el('span', 'item-title', g.token_label || g.token_id));
      head.appendChild(pill(g.tier === 'full' ? t('tierFullShort') : t('tierSandboxShort'),
        g.tier === 'full' ? 'pill-risk-high' : 'pill-warn'));
      row.appendChild(head);
      var meta = el('div', 'item-meta');
      meta.appendChild(countdown(g.expires_at_ms, true, t('expiresIn')));
      if (g.running_jobs > 0) {
        meta.appendChild(document.createTextNode(' '));
        meta.appendChild(pill(fmt('timedRunningBadge', g.running_jobs), 'pill-ok'));
      }
      row.appendChild(meta);
      var actions = el('div', 'actions');
      var revoke = el('button', 'btn btn-small btn-danger', t('btnRevoke'));
      revoke.type = 'button';
      revoke.addEventListener('click', function () {
        if (g.running_jobs > 0 || g.active_sessions > 0) {
          openRevokeModal([g.grant_id]);
        } else {
          revoke.disabled = true;
          handleRevokeTimed([g.grant_id], false, false).then(null, function () { revoke.disabled = false; });
        }
      });
      actions.appendChild(revoke);
      row.appendChild(actions);
      list.appendChild(row);
    });
  }

  function handleRevokeTimed(ids, abortRunning, clearSessions) {
    return apiPost('/api/timed-grants/revoke', { grant_ids: ids, abort_running: abortRunning, clear_sessions: clearSessions })
      .then(function (body) {
        var o = body.outcome || {};
        var parts = [];
        if (o.revoked_grants) parts.push(fmt('rmRevoked', o.revoked_grants));
        if (o.skipped_grants) parts.push(fmt('rmSkipped', o.skipped_grants));
        if (o.aborted_jobs) parts.push(fmt('rmStopped', o.aborted_jobs));
        if (o.cleared_sessions) parts.push(fmt('rmCleared', o.cleared_sessions));
        toast(parts.length ? parts.join(' · ') : t('rmEmpty'));
        return body;
      }, function (err) {
        toast(errorMessage(codeOf(err)));
        throw err;
      });
  }

  // ---- pages, folder grants, recent executions, tokens ----
  function renderPager(node, page, total, size, onPage) {
    clear(node);
    var pages = Math.max(1, Math.ceil(total / size));
    if (pages <= 1) { show(node, false); return; }
    show(node, true);
    function button(text, target, disabled, active) {
      var b = el('button', 'btn btn-small btn-ghost' + (active ? ' active' : ''), text);
      b.type = 'button';
      b.disabled = disabled;
      if (active) b.setAttribute('aria-current', 'page');
      b.addEventListener('click', function () { onPage(target); });
      node.appendChild(b);
    }
    button(t('pagePrev'), page - 1, page <= 1, false);
    for (var p = 1; p <= pages; p++) button(String(p), p, false, p === page);
    button(t('pageNext'), page + 1, page >= pages, false);
    node.appendChild(el('span', 'muted', fmt('pageSummary', page, pages, total)));
  }
  function clampPage(page, total, size) {
    var pages = Math.max(1, Math.ceil(total / size));
    return Math.min(Math.max(1, page), pages);
  }

  function renderSessions(state) {
    var sessions = state.sessions || [];
    var list = $('sessions-list');
    clear(list);
    show($('revoke-sessions-btn'), sessions.length > 0);
    sessionsPage = clampPage(sessionsPage, sessions.length, SESSIONS_PAGE_SIZE);
    if (!sessions.length) list.appendChild(el('div', 'empty', t('sessionsEmpty')));
    sessions.slice((sessionsPage - 1) * SESSIONS_PAGE_SIZE, sessionsPage * SESSIONS_PAGE_SIZE).forEach(function (s) {
      var row = el('div', 'item');
      var head = el('div', 'item-head');
      head.appendChild(el('span', 'item-title', s.token_label || s.token_id));
      head.appendChild(s.expired ? el('span', 'muted', t('sessionExpired')) : countdown(s.expires_at_ms, true));
      row.appendChild(head);
      row.appendChild(el('div', 'item-meta', s.workspace_path || ''));
      var actions = el('div', 'actions');
      var b = el('button', 'btn btn-small btn-ghost', s.expired ? t('btnDismiss') : t('btnRevoke'));
      b.type = 'button';
      b.addEventListener('click', function () {
        b.disabled = true;
        handleRevokeSessions({ token_id: s.token_id, workspace_path: s.workspace_path }).then(null, function () { b.disabled = false; });
      });
      actions.appendChild(b);
      row.appendChild(actions);
      list.appendChild(row);
    });
    renderPager($('sessions-pagination'), sessionsPage, sessions.length, SESSIONS_PAGE_SIZE, function (p) {
      sessionsPage = p;
      renderSessions(appState);
    });
  }
  function handleRevokeSessions(payload) {
    return apiPost('/api/sessions/revoke', payload).then(function (body) {
      toast(t('toastSessionsOff'));
      return body;
    }, function (err) {
      toast(errorMessage(codeOf(err)));
      throw err;
    });
  }

  function renderRecent(state) {
    var recent = state.recent_execs || [];
    var list = $('recent-list');
    clear(list);
    recentPage = clampPage(recentPage, recent.length, RECENT_PAGE_SIZE);
    if (!recent.length) list.appendChild(el('div', 'empty', t('recentEmpty')));
    var statuses = table().statuses || {};
    recent.slice((recentPage - 1) * RECENT_PAGE_SIZE, recentPage * RECENT_PAGE_SIZE).forEach(function (r) {
      var row = el('div', 'item recent-item');
      var head = el('div', 'item-head');
      head.appendChild(el('span', 'item-title', r.token_label || ''));
      var status = r.status;
      var hasCode = typeof r.exit_code === 'number';
      if (status === 'completed' && hasCode && r.exit_code !== 0) status = 'exited_nonzero';
      var bad = ['failed', 'denied', 'timed_out', 'expired', 'exited_nonzero'].indexOf(status) >= 0;
      var good = status === 'completed';
      var text = (statuses[status] || status) + (hasCode ? ' (' + r.exit_code + ')' : '');
      head.appendChild(pill(text, bad ? 'pill-risk-high' : good ? 'pill-ok' : 'pill-outline'));
      row.appendChild(head);
      row.appendChild(el('pre', 'item-cmd mono', r.command || ''));
      row.appendChild(el('div', 'item-meta', (r.workspace_path || '') + (r.actor ? ' · ' + r.actor : '')));
      var moved = r.git_quarantined || [];
      if (moved.length) {
        var names = moved.map(function (m) { return m.path + ' (' + m.reason + ')'; }).join(', ');
        row.appendChild(el('div', 'item-meta item-warning', t('gitQuarantined') + names));
      }
      list.appendChild(row);
    });
    renderPager($('recent-pagination'), recentPage, recent.length, RECENT_PAGE_SIZE, function (p) {
      recentPage = p;
      renderRecent(appState);
    });
  }

  function renderTokens(state) {
    var tokens = state.tokens || [];
    var list = $('tokens-list');
    clear(list);
    if (!tokens.length) list.appendChild(el('div', 'empty', t('tokensEmpty')));
    tokens.forEach(function (tk) {
      var row = el('div', 'item');
      var head = el('div', 'item-head');
      head.appendChild(el('span', 'item-title', tk.display_name || tk.id));
      head.appendChild(el('span', 'item-meta mono', tk.token_hint || ''));
      row.appendChild(head);
      var actions = el('div', 'actions');
      if (tk.enabled) {
        var b = el('button', 'btn btn-small btn-danger', t('btnDisableToken'));
        b.type = 'button';
        b.addEventListener('click', function () { handleDisableToken(tk.id, b); });
        actions.appendChild(b);
      } else {
        actions.appendChild(pill(t('tokenDisabled'), 'pill-outline'));
      }
      row.appendChild(actions);
      list.appendChild(row);
    });
  }
  function handleDisableToken(id, button) {
    button.disabled = true;
    apiPost('/api/tokens/' + encodeURIComponent(id) + '/disable', {}).then(function () {
      toast(t('toastTokenDisabled'));
    }, function (err) {
      button.disabled = false;
      toast(errorMessage(codeOf(err)));
    });
  }

  // ---- the timed-grant dialog ----
  var modalTier = 'sandbox';
  var modalPreset = '1800';
  var modalSelectedTokens = new Set();
  var modalCountdown = 0;
  var modalCountdownTimer = null;
  var modalLastIntent = '';
  var modalSubmitting = false;

  function openTimedModal() {
    var state = appState || {};
    var tokens = executableTokens(state);
    if (!tokens.length) { toast(t('tmNoExecToken')); return; }
    var first = tokens.filter(function (tk) { return !grantOf(state, tk.id); })[0] || tokens[0];
    modalSelectedTokens = new Set([first.id]);
    modalTier = 'sandbox';
    modalPreset = '1800';
    $('tm-hours-input').value = '2';
    $('tm-days-input').value = '3';
    $('tm-long-confirm-input').value = '';
    $('tm-ack-checkbox').checked = false;
    $('tm-pin-input').value = '';
    show($('tm-error'), false);
    show($('tm-disclaimer'), false);
    modalLastIntent = '';
    modalSubmitting = false;
    show($('tm-modal'), true);
    $('tm-modal').scrollTop = 0;
    updateModalCopy();
    var focus = $('tm-modal').querySelector('select:not(.hidden), input[type=checkbox], button');
    if (focus) focus.focus();
  }
  function closeTimedModal() {
    show($('tm-modal'), false);
    if (modalCountdownTimer) { clearInterval(modalCountdownTimer); modalCountdownTimer = null; }
    modalCountdown = 0;
  }

  function getSelectedDurationSec() {
    if (modalPreset === 'custom') {
      var h = $('tm-hours-input').value.trim();
      if (!/^[0-9]+$/.test(h)) return 0;
      var hours = Number(h);
      return hours >= 1 && hours <= 24 ? hours * 3600 : 0;
    }
    if (modalPreset === 'custom_days') {
      var d = $('tm-days-input').value.trim();
      if (modalTier !== 'sandbox' || !/^[0-9]+$/.test(d)) return 0;
      var days = Number(d);
      return days >= 1 && days <= 7 ? days * 86400 : 0;
    }
    return Number(modalPreset) || 0;
  }
  function getLongConfirmExpected(duration) {
    if (modalTier === 'full' && duration > 14400) return { key: 'tmLongConfirmLabel', value: String(Math.round(duration / 3600)) };
    if (modalTier === 'sandbox' && duration > 86400) return { key: 'tmLongDaysConfirmLabel', value: String(Math.round(duration / 86400)) };
    return null;
  }
  function modalPinNeeded(duration) {
    return !!(appState && appState.has_pin) && (modalTier === 'full' || duration > 86400);
  }
  function startModalCountdownIfNeeded(duration) {
    if (modalCountdownTimer) { clearInterval(modalCountdownTimer); modalCountdownTimer = null; }
    modalCountdown = modalTier === 'full' || duration > 86400 ? 5 : duration > 3600 ? 3 : 0;
    if (modalCountdown > 0) {
      modalCountdownTimer = setInterval(function () {
        modalCountdown = Math.max(0, modalCountdown - 1);
        if (modalCountdown === 0) { clearInterval(modalCountdownTimer); modalCountdownTimer = null; }
        updateModalConfirmState();
      }, 1000);
    }
  }

  function tokenLabel(tk) { return (tk.display_name || tk.id) + (tk.token_hint ? ' (' + tk.token_hint + ')' : ''); }

  function renderModalTokenPicker(state, tokens) {
    var select = $('tm-token-select');
    var checklist = $('tm-token-checklist');
    var toolbar = $('tm-token-toolbar');
    var overwrite = $('tm-overwrite-hint');
    var granted = function (id) { return !!grantOf(state, id); };
    show($('tm-full-single-hint'), false);
    if (tokens.length === 1) {
      show(select, true);
      show(checklist, false);
      show(toolbar, false);
      clear(select);
      var only = tokens[0];
      if (!modalSelectedTokens.has(only.id)) {
        var empty = el('option', null, t('tmChoose'));
        empty.value = '';
        select.appendChild(empty);
      }
      var opt = el('option', null, tokenLabel(only));
      opt.value = only.id;
      select.appendChild(opt);
      select.value = modalSelectedTokens.has(only.id) ? only.id : '';
      overwrite.textContent = fmt('tmOverwriteHint', 1);
      show(overwrite, modalSelectedTokens.has(only.id) && granted(only.id));
      return;
    }
    show(select, false);
    show(checklist, true);
    clear(checklist);
    tokens.forEach(function (tk) {
      var row = el('label');
      var input = el('input');
      input.type = modalTier === 'full' ? 'radio' : 'checkbox';
      input.name = 'tm-token';
      input.value = tk.id;
      input.checked = modalSelectedTokens.has(tk.id);
      input.addEventListener('change', function () {
        if (modalTier === 'full') modalSelectedTokens = new Set([tk.id]);
        else if (input.checked) modalSelectedTokens.add(tk.id);
        else modalSelectedTokens.delete(tk.id);
        updateModalCopy();
      });
      row.appendChild(input);
      row.appendChild(el('span', null, tokenLabel(tk)));
      var g = grantOf(state, tk.id);
      if (g) row.appendChild(pill(fmt('tmActiveTag', g.tier === 'full' ? t('tierFullShort') : t('tierSandboxShort')), 'pill-warn'));
      checklist.appendChild(row);
    });
    var selected = tokens.filter(function (tk) { return modalSelectedTokens.has(tk.id); });
    $('tm-selected-count').textContent = fmt('tmSelectedCount', selected.length, tokens.length);
    if (modalTier === 'full') {
      show(toolbar, false);
      var hint = $('tm-full-single-hint');
      hint.textContent = selected.length ? t('tmFullSingleHint') : t('tmFullSingleChoose');
      show(hint, true);
    } else {
      show(toolbar, true);
      var ungranted = tokens.filter(function (tk) { return !granted(tk.id); });
      var btn = $('tm-select-ungranted-btn');
      if (ungranted.some(function (tk) { return !modalSelectedTokens.has(tk.id); })) {
        btn.textContent = t('tmSelectUngranted');
        btn.dataset.action = 'ungranted';
      } else if (selected.length < tokens.length) {
        btn.textContent = t('tmSelectAll');
        btn.dataset.action = 'all';
      } else {
        btn.textContent = t('tmClearSelection');
        btn.dataset.action = 'clear';
      }
    }
    var already = selected.filter(function (tk) { return granted(tk.id); }).length;
    overwrite.textContent = fmt('tmOverwriteHint', already);
    show(overwrite, already > 0);
  }

  function renderAckLabel() {
    var label = $('tm-ack-label');
    clear(label);
    if (modalTier !== 'full') {
      label.textContent = t('tmAckSandbox');
      return;
    }
    var parts = t('tmAckFull').split('{0}');
    label.appendChild(document.createTextNode(parts[0] || ''));
    var link = el('button', 'link', t('tmDisclaimerLink'));
    link.type = 'button';
    link.addEventListener('click', function (ev) {
      ev.preventDefault();
      ev.stopPropagation();
      var bubble = $('tm-disclaimer');
      show(bubble, bubble.classList.contains('hidden'));
    });
    label.appendChild(link);
    label.appendChild(document.createTextNode(parts.slice(1).join('{0}')));
  }

  function updateModalCopy() {
    var state = appState || {};
    var tokens = executableTokens(state);
    if (modalTier === 'full' && modalPreset === 'custom_days') modalPreset = '1800';
    if (modalTier === 'full' && modalSelectedTokens.size > 1) modalSelectedTokens = new Set();
    var known = new Set(tokens.map(function (tk) { return tk.id; }));
    modalSelectedTokens.forEach(function (id) { if (!known.has(id)) modalSelectedTokens.delete(id); });
    var intent = JSON.stringify([Array.from(modalSelectedTokens).sort(), modalTier, modalPreset,
      $('tm-hours-input').value, $('tm-days-input').value]);
    var duration = getSelectedDurationSec();
    if (intent !== modalLastIntent) {
      modalLastIntent = intent;
      show($('tm-error'), false);
      $('tm-ack-checkbox').checked = false;
      $('tm-long-confirm-input').value = '';
      startModalCountdownIfNeeded(duration);
    }
    var full = modalTier === 'full';
    $('tm-card').classList.toggle('tier-full', full);
    $('tm-card').classList.toggle('tier-sandbox', !full);
    $('tm-title').textContent = full ? t('tmTitleFull') : t('tmTitleSandbox');
    $('tm-lead').textContent = full ? t('tmLeadFull')
      : modalSelectedTokens.size > 1 ? fmt('tmLeadMultiSandbox', modalSelectedTokens.size) : t('tmLeadSandbox');
    var suffix = full ? 'Full' : 'Sandbox';
    for (var i = 1; i <= 3; i++) {
      $('tm-cap' + i + '-title').textContent = t('tmCap' + i + 'Title' + suffix);
      $('tm-cap' + i + '-desc').textContent = t('tmCap' + i + 'Desc' + suffix);
    }
    var icon = $('tm-warn-icon');
    icon.classList.toggle('warn-red', full);
    icon.classList.toggle('warn-amber', !full);
    var tierButtons = $('tm-tier-seg').querySelectorAll('[data-tier]');
    for (var j = 0; j < tierButtons.length; j++) tierButtons[j].classList.toggle('active', tierButtons[j].dataset.tier === modalTier);
    var presetButtons = $('tm-preset-seg').querySelectorAll('[data-sec]');
    for (var k = 0; k < presetButtons.length; k++) presetButtons[k].classList.toggle('active', presetButtons[k].dataset.sec === modalPreset);
    show($('tm-preset-custom-days'), !full);
    show($('tm-hours-row'), modalPreset === 'custom');
    show($('tm-days-row'), modalPreset === 'custom_days');
    show($('tm-duration-error'), duration === 0);
    var expected = getLongConfirmExpected(duration);
    show($('tm-long-confirm-row'), !!expected);
    if (expected) {
      $('tm-long-confirm-label').textContent = fmt(expected.key, expected.value);
      $('tm-long-confirm-input').placeholder = fmt('tmLongConfirmPlaceholder', expected.value);
    }
    show($('tm-pin-row'), modalPinNeeded(duration));
    renderModalTokenPicker(state, tokens);
    renderAckLabel();
    updateModalConfirmState();
  }

  function modalConfirmEnabled() {
    var duration = getSelectedDurationSec();
    if (modalSubmitting || duration === 0 || !$('tm-ack-checkbox').checked || !modalSelectedTokens.size) return false;
    var expected = getLongConfirmExpected(duration);
    if (expected && $('tm-long-confirm-input').value.trim() !== expected.value) return false;
    if (modalPinNeeded(duration) && !$('tm-pin-input').value) return false;
    return modalCountdown === 0;
  }
  function updateModalConfirmState() {
    var btn = $('tm-confirm-btn');
    btn.disabled = !modalConfirmEnabled();
    btn.textContent = modalCountdown > 0 ? fmt('tmConfirmCountdown', modalCountdown) : t('tmConfirm');
    btn.className = 'btn ' + (modalTier === 'full' ? 'btn-danger' : 'btn-warn');
  }

  function submitTimedModal() {
    updateModalConfirmState();
    if (!modalConfirmEnabled()) return;
    var tokens = executableTokens(appState || {}).filter(function (tk) { return modalSelectedTokens.has(tk.id); });
    var payload = { token_ids: tokens.map(function (tk) { return tk.id; }), tier: modalTier,
      duration_sec: getSelectedDurationSec(), confirmed: true };
    var pin = $('tm-pin-input').value.trim();
    if (pin) payload.pin = pin;
    modalSubmitting = true;
    updateModalConfirmState();
    apiPost('/api/timed-grants', payload).then(function () {
      modalSubmitting = false;
      closeTimedModal();
      toast(t('toastTimedOn'));
    }, function (err) {
      modalSubmitting = false;
      var box = $('tm-error');
      box.textContent = err instanceof ApiError && err.status === 400 && err.code && err.code.indexOf(' ') >= 0
        ? err.code : errorMessage(codeOf(err));
      show(box, true);
      box.scrollIntoView({ block: 'nearest' });
      updateModalConfirmState();
    });
  }

  // ---- the revoke dialog ----
  var revokeSelectedGrants = new Set();
  var revokeSubmitting = false;

  function openRevokeModal(ids) {
    var grants = (appState && appState.timed_grants) || [];
    if (!grants.length) return;
    var existing = new Set(grants.map(function (g) { return g.grant_id; }));
    var chosen = (ids || []).filter(function (id) { return existing.has(id); });
    revokeSelectedGrants = new Set(chosen.length ? chosen : Array.from(existing));
    $('rm-abort-checkbox').checked = true;
    $('rm-sessions-checkbox').checked = false;
    show($('rm-error'), false);
    revokeSubmitting = false;
    show($('rm-modal'), true);
    renderRevokeModal();
    $('rm-confirm-btn').focus();
  }
  function closeRevokeModal() { show($('rm-modal'), false); }

  function renderRevokeModal() {
    var grants = (appState && appState.timed_grants) || [];
    if (!grants.length) { closeRevokeModal(); return; }
    var existing = new Set(grants.map(function (g) { return g.grant_id; }));
    revokeSelectedGrants.forEach(function (id) { if (!existing.has(id)) revokeSelectedGrants.delete(id); });
    var list = $('rm-grant-list');
    clear(list);
    grants.forEach(function (g) {
      var row = el('label');
      var input = el('input');
      input.type = 'checkbox';
      input.value = g.grant_id;
      input.checked = revokeSelectedGrants.has(g.grant_id);
      input.addEventListener('change', function () {
        if (input.checked) revokeSelectedGrants.add(g.grant_id); else revokeSelectedGrants.delete(g.grant_id);
        renderRevokeModal();
      });
      row.appendChild(input);
      row.appendChild(el('span', 'item-title', g.token_label || g.token_id));
      row.appendChild(g.running_jobs > 0 ? pill(fmt('timedRunningBadge', g.running_jobs), 'pill-ok') : pill(t('timedIdleBadge'), 'pill-outline'));
      row.appendChild(pill(g.tier === 'full' ? t('tierFullShort') : t('tierSandboxShort'), g.tier === 'full' ? 'pill-risk-high' : 'pill-warn'));
      row.appendChild(countdown(g.expires_at_ms, true));
      if (g.running_preview) row.appendChild(el('span', 'item-meta mono', g.running_preview));
      list.appendChild(row);
    });
    var selected = grants.filter(function (g) { return revokeSelectedGrants.has(g.grant_id); });
    var all = selected.length === grants.length;
    var toggle = $('rm-toggle-all-btn');
    toggle.textContent = all ? t('rmUnselectAll') : t('rmToggleAll');
    var withRunning = grants.filter(function (g) { return g.running_jobs > 0; });
    show($('rm-select-running-btn'), withRunning.length > 0 && withRunning.length < grants.length);
    show($('rm-pick-all-btn'), grants.length > 1 && !all);
    $('rm-selected-count').textContent = fmt('tmSelectedCount', selected.length, grants.length);
    var running = selected.reduce(function (n, g) { return n + (g.running_jobs || 0); }, 0);
    var sessions = selected.reduce(function (n, g) { return n + (g.active_sessions || 0); }, 0);
    $('rm-abort-label').textContent = fmt('rmAbortLabel', running);
    show($('rm-abort-row'), running > 0);
    $('rm-sessions-label').textContent = fmt('rmSessionsLabel', sessions);
    show($('rm-sessions-row'), sessions > 0);
    var aborting = $('rm-abort-checkbox').checked && running > 0;
    var box = $('rm-warning-box');
    if (!selected.length) {
      show(box, false);
    } else if (all) {
      box.textContent = aborting ? fmt('rmWarnAllAbort', selected.length, running) : fmt('rmWarnAllIdle', selected.length);
      show(box, true);
    } else if (aborting) {
      box.textContent = fmt('rmWarnPartialAbort', selected.length, running);
      show(box, true);
    } else {
      show(box, false);
    }
    box.classList.toggle('warn-red', aborting);
    var confirm = $('rm-confirm-btn');
    confirm.disabled = !selected.length || revokeSubmitting;
    confirm.textContent = aborting ? fmt('rmConfirmSelectedAbort', running) : fmt('rmConfirmSelected', selected.length);
    var icon = $('rm-warn-icon');
    icon.classList.toggle('warn-red', aborting);
    icon.classList.toggle('warn-amber', !aborting);
  }

  function submitRevokeModal() {
    var grants = (appState && appState.timed_grants) || [];
    var selected = grants.filter(function (g) { return revokeSelectedGrants.has(g.grant_id); });
    if (!selected.length || revokeSubmitting) return;
    var running = selected.some(function (g) { return g.running_jobs > 0; });
    var sessions = selected.reduce(function (n, g) { return n + (g.active_sessions || 0); }, 0);
    revokeSubmitting = true;
    renderRevokeModal();
    handleRevokeTimed(selected.map(function (g) { return g.grant_id; }), $('rm-abort-checkbox').checked && running,
      sessions > 0 && $('rm-sessions-checkbox').checked).then(function () {
      revokeSubmitting = false;
      closeRevokeModal();
    }, function (err) {
      revokeSubmitting = false;
      var box = $('rm-error');
      box.textContent = errorMessage(codeOf(err));
      show(box, true);
      renderRevokeModal();
    });
  }

  // ---- rename and sign-out ----
  function renameDevice() {
    var current = appState && appState.device ? appState.device.label : '';
    var answer = window.prompt(t('renamePrompt'), current || '');
    if (answer === null) return;
    var label = answer.trim();
    if (!label || label === current) return;
    apiPost('/api/device-name', { label: label }).then(function () {
      toast(t('renameSaved'));
    }, function (err) {
      toast(err instanceof ApiError && err.code && err.code.indexOf(' ') >= 0 ? err.code : errorMessage(codeOf(err)));
    });
  }
  function logout() {
    if (loggingOut) return;
    loggingOut = true;
    var btn = $('logout-btn');
    btn.disabled = true;
    stopPolling();
    apiPost('/api/logout', {}).then(function () {
      applyState(unauthenticated());
    }, function (err) {
      if (err instanceof ApiError && (err.status === 401 || err.status === 404)) {
        applyState(unauthenticated());
      } else {
        toast(errorMessage(codeOf(err)));
        startPolling();
      }
    }).then(function () {
      loggingOut = false;
      btn.disabled = false;
    });
  }

  // ---- pairing ----
  function formatCodeInput() {
    var input = $('pair-code-input');
    var raw = input.value.toUpperCase().replace(/[^A-Z0-9]/g, '').slice(0, 12);
    var groups = [];
    for (var i = 0; i < raw.length; i += 4) groups.push(raw.slice(i, i + 4));
    input.value = groups.join('-');
  }
  function submitPairing(ev) {
    ev.preventDefault();
    var error = $('pair-error');
    var button = $('pair-submit-btn');
    show(error, false);
    button.disabled = true;
    var payload = { code: $('pair-code-input').value.trim(), platform: guessPlatformTag() };
    var label = $('pair-device-input').value.trim();
    if (label) payload.label = label;
    fetch('/approval/api/pair', {
      method: 'POST',
      credentials: 'same-origin',
      cache: 'no-store',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(payload)
    }).then(function (response) {
      return readJson(response).then(function (body) {
        if (!response.ok) {
          error.textContent = errorMessage(body.error, body.retry_after_sec);
          show(error, true);
          return;
        }
        $('pair-code-input').value = '';
        applyState(body);
        setConn('live');
        startPolling();
      });
    }, function () {
      error.textContent = errorMessage('network');
      show(error, true);
    }).then(function () { button.disabled = false; });
  }

  // ---- wiring ----
  // A dialog's own controls: its close and cancel buttons and a click on
  // its backdrop close it, its confirm button submits it.
  function wireDialog(prefix, close, submit) {
    var modal = $(prefix + '-modal');
    $(prefix + '-close-btn').addEventListener('click', close);
    $(prefix + '-cancel-btn').addEventListener('click', close);
    modal.addEventListener('click', function (ev) { if (ev.target === modal) close(); });
    $(prefix + '-confirm-btn').addEventListener('click', submit);
  }
  // A selection button of the revoke dialog: `pick` chooses from the live
  // grants.
  function onRevokeSelection(id, pick) {
    $(id).addEventListener('click', function () {
      var grants = (appState && appState.timed_grants) || [];
      revokeSelectedGrants = new Set(pick(grants).map(function (g) { return g.grant_id; }));
      renderRevokeModal();
    });
  }

  function wire() {
    $('pair-code-input').addEventListener('input', formatCodeInput);
    $('pair-form').addEventListener('submit', submitPairing);
    $('lang-toggle-btn').addEventListener('click', function (ev) {
      ev.stopPropagation();
      setLangMenu($('lang-menu').classList.contains('hidden'));
    });
    var langItems = $('lang-menu').querySelectorAll('[data-lang]');
    for (var i = 0; i < langItems.length; i++) {
      (function (item) {
        item.addEventListener('click', function () { chooseLang(item.dataset.lang); $('lang-toggle-btn').focus(); });
      })(langItems[i]);
    }
    $('device-rename-btn').addEventListener('click', renameDevice);
    $('notify-btn').addEventListener('click', toggleAlerts);
    $('logout-btn').addEventListener('click', logout);
    $('timed-banner-kill').addEventListener('click', function () { openRevokeModal(null); });
    $('timed-switch').addEventListener('click', function () {
      if (appState && (appState.timed_grants || []).length) openRevokeModal(null); else openTimedModal();
    });
    $('timed-add-btn').addEventListener('click', openTimedModal);
    $('revoke-sessions-btn').addEventListener('click', function () { handleRevokeSessions({}).then(null, function () {}); });

    wireDialog('tm', closeTimedModal, submitTimedModal);
    $('tm-token-select').addEventListener('change', function () {
      var v = $('tm-token-select').value;
      modalSelectedTokens = v ? new Set([v]) : new Set();
      updateModalCopy();
    });
    $('tm-select-ungranted-btn').addEventListener('click', function () {
      var state = appState || {};
      var tokens = executableTokens(state);
      var action = $('tm-select-ungranted-btn').dataset.action;
      if (action === 'ungranted') {
        modalSelectedTokens = new Set(tokens.filter(function (tk) { return !grantOf(state, tk.id); }).map(function (tk) { return tk.id; }));
      } else if (action === 'all') {
        modalSelectedTokens = new Set(tokens.map(function (tk) { return tk.id; }));
      } else {
        modalSelectedTokens = new Set();
      }
      updateModalCopy();
    });
    var tiers = $('tm-tier-seg').querySelectorAll('[data-tier]');
    for (var j = 0; j < tiers.length; j++) {
      (function (b) { b.addEventListener('click', function () { modalTier = b.dataset.tier; updateModalCopy(); }); })(tiers[j]);
    }
    var presets = $('tm-preset-seg').querySelectorAll('[data-sec]');
    for (var k = 0; k < presets.length; k++) {
      (function (b) { b.addEventListener('click', function () { modalPreset = b.dataset.sec; updateModalCopy(); }); })(presets[k]);
    }
    $('tm-hours-input').addEventListener('input', updateModalCopy);
    $('tm-days-input').addEventListener('input', updateModalCopy);
    $('tm-ack-checkbox').addEventListener('change', updateModalConfirmState);
    $('tm-long-confirm-input').addEventListener('input', updateModalConfirmState);
    $('tm-pin-input').addEventListener('input', updateModalConfirmState);

    wireDialog('rm', closeRevokeModal, submitRevokeModal);
    onRevokeSelection('rm-toggle-all-btn', function (grants) {
      return revokeSelectedGrants.size === grants.length ? [] : grants;
    });
    onRevokeSelection('rm-select-running-btn', function (grants) {
      return grants.filter(function (g) { return g.running_jobs > 0; });
    });
    onRevokeSelection('rm-pick-all-btn', function (grants) { return grants; });
    $('rm-abort-checkbox').addEventListener('change', renderRevokeModal);

    document.addEventListener('keydown', function (ev) {
      if (ev.key !== 'Escape') return;
      setLangMenu(false);
      closeTimedModal();
      closeRevokeModal();
    });
    document.addEventListener('click', function (ev) {
      if (!$('lang-menu').contains(ev.target)) setLangMenu(false);
      var bubble = $('tm-disclaimer');
      if (!bubble.contains(ev.target)) show(bubble, false);
    });
    setInterval(tickAll, 1000);
  }

  wire();
  bootstrap();
})();
